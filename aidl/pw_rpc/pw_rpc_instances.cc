// The daemon's route-2 objects. The modem link's channel output comes from the vendor layer.

#include <array>

#include "corvane_platform/aidl/native/disruptive_operation_service.h"
#include "corvane_platform/aidl/native/fs_operation.h"
#include "corvane_platform/aidl/native/modem_state.h"
#include "corvane_platform/aidl/native/vendor_access.h"
#include "corvane_platform/aidl/pw_rpc/trisk_response_channel_output.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform {

// Registers the daemon's four native services on the given server; the router's constructor calls
// it on the native endpoint's server.
void RegisterNativeService(pw::rpc::Server& server) {
  server.RegisterService(modem_state::GetModemStateInstance());
  server.RegisterService(vendor_access::GetVendorAccessInstance());
  server.RegisterService(fs_operation::GetFsOperationInstance());
  server.RegisterService(disruptive_operation::GetDisruptiveOperationInstance());
}

TriskResponseChannelOutput* GetTriskToSystemChannelOutput() {
  // The output stores a lambda rather than the handler because the handler is built through this
  // output. GetPwRpcRouteHandler builds the router, the router builds the endpoint, and the
  // endpoint builds this output, so resolving the handler here would re-enter the handler's own
  // static initialisation.
  static pw::NoDestructor<TriskResponseChannelOutput> output([] { return GetPwRpcRouteHandler(); });
  return output.get();
}

pw::rpc::ClientServer* GetTriskNativeClientServerInstance() {
  // The lambda runs once, under C++'s thread-safe function-static initialisation, and builds the
  // channels and the endpoint together.
  static auto* endpoint = [] {
    TriskResponseChannelOutput* output = GetTriskToSystemChannelOutput();
    // Never destroyed either: the endpoint keeps pointing at them.
    static pw::NoDestructor<std::array<pw::rpc::Channel, std::size(kNativeEndpointChannelIds)>>
        channels;
    // All six channel ids share one output, so an answer a native service sends on any of them
    // reaches the route-2 handler.
    for (size_t i = 0; i < channels->size(); ++i) {
      (*channels)[i] = pw::rpc::Channel(kNativeEndpointChannelIds[i], output);
    }
    static pw::NoDestructor<pw::rpc::ClientServer> held(*channels);
    return held.get();
  }();
  return endpoint;
}

ClientServerWrapper* GetClientServerWrapper() {
  static pw::NoDestructor<ClientServerWrapper> wrapper;
  return wrapper.get();
}

PwRpcMessageRouter* GetPwRpcMessageRouter() {
  // Building the router first builds the wrapper, then the endpoint and its output; the router's
  // constructor then registers the native services on the endpoint's server.
  static pw::NoDestructor<PwRpcMessageRouter> router(
      vipc::GetRpcChannelOutput(), *GetClientServerWrapper(), *GetTriskNativeClientServerInstance(),
      &RegisterNativeService);
  return router.get();
}

PwRpcVersionHandler* GetPwRpcRouteHandler() {
  static auto* handler = [] {
    static pw::NoDestructor<CallbackManager> pending_calls;
    PwRpcMessageRouter* router = GetPwRpcMessageRouter();
    CorvaneServiceCallbackManager* client_callbacks = GetCorvaneServiceCallbackManager();
    // By this point the router and endpoint already exist; the output resolves this handler only
    // when a packet is sent.
    static pw::NoDestructor<PwRpcVersionHandler> held(router, pending_calls.get(),
                                                      client_callbacks);
    return held.get();
  }();
  return handler;
}

}  // namespace norrel_modem::corvane_platform
