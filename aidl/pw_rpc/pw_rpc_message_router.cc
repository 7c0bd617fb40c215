/*
 * Picks a packet's destination from the type its client channel id maps to. Modem types go out
 * through the modem link's channel output, and native types are processed by the native endpoint
 * through the wrapper. Ids with no type, or a type outside the listed cases, come back as errors.
 */
#include "corvane_platform/aidl/pw_rpc/pw_rpc_message_router.h"

#include <android-base/logging.h>

#include "pw_status/try.h"

namespace norrel_modem::corvane_platform {

PwRpcMessageRouter::PwRpcMessageRouter(
    pw::rpc::ChannelOutput& modem_output, ClientServerWrapper& wrapper,
    pw::rpc::ClientServer& native_endpoint,
    const std::function<void(pw::rpc::Server&)>& register_services)
    : modem_output_(modem_output), wrapper_(wrapper), native_endpoint_(native_endpoint) {
  // An empty function leaves the endpoint's server with no services registered.
  if (register_services) register_services(native_endpoint_.server());
}

pw::Status PwRpcMessageRouter::RouteRpcMessage(ChannelId client_channel_id,
                                               pw::ConstByteSpan packet) {
  // An id that maps to no type returns GetChannelIdType's error unchanged, without logging.
  PW_TRY_ASSIGN(const AidlChannelIdType type, GetChannelIdType(client_channel_id));
  switch (type) {
    case AidlChannelIdType::kModem0:
    case AidlChannelIdType::kModem1:
    case AidlChannelIdType::kModem2:
    case AidlChannelIdType::kModem5:
      return modem_output_.Send(packet);
    case AidlChannelIdType::kNative3:
    case AidlChannelIdType::kNative4:
    case AidlChannelIdType::kNative6:
      return wrapper_.ProcessPacket(packet, native_endpoint_);
  }
  LOG(ERROR) << "Invalid channel id provided: " << client_channel_id;
  return pw::Status::InvalidArgument();
}

}  // namespace norrel_modem::corvane_platform
