#include "corvane_platform/vipc/vendor_vipc_hooks.h"

#include <android-base/logging.h>

#include <cstdlib>

namespace norrel_modem::vipc {

pw::rpc::ClientServer& GetRpcInstanceOrCrash(VipcChannel channel) {
  const pw::Result<pw::rpc::ClientServer*> instance = GetRpcClientServerInstance(channel);
  if (!instance.ok() || *instance == nullptr) {
    LOG(FATAL) << "Failed to get required RPC ClientServer instance for channel "
               << static_cast<int>(channel) << ": "
               << (instance.ok() ? "INTERNAL" : instance.status().str());
    std::abort();  // in case the aborter returned
  }
  return **instance;
}

}  // namespace norrel_modem::vipc
