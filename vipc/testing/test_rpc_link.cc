/*
 * Stands in for GetRpcClientServerInstance in tests. SetTestRpcEndpoint stores a callback under a
 * mutex, and each Ossel look-up copies that callback and calls it. A missing callback or a nullptr
 * result gives NOT_FOUND.
 */
#include "corvane_platform/vipc/testing/test_rpc_link.h"

#include <mutex>
#include <utility>

#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::vipc {
namespace {

struct TestLink {
  pw::sync::Mutex mutex;
  std::function<pw::rpc::ClientServer*()> endpoint PW_GUARDED_BY(mutex);
};

TestLink& GetTestLink() {
  static pw::NoDestructor<TestLink> link;
  return *link;
}

}  // namespace

void testing::SetTestRpcEndpoint(std::function<pw::rpc::ClientServer*()> endpoint) {
  TestLink& link = GetTestLink();
  std::lock_guard lock(link.mutex);
  link.endpoint = std::move(endpoint);
}

pw::Result<pw::rpc::ClientServer*> GetRpcClientServerInstance(VipcChannel channel) {
  switch (static_cast<int>(channel)) {
    case static_cast<int>(VipcChannel::kOssel): {
      std::function<pw::rpc::ClientServer*()> endpoint;
      {
        TestLink& link = GetTestLink();
        std::lock_guard lock(link.mutex);
        // The copy is taken under the lock and called outside it. A callback that itself calls
        // SetTestRpcEndpoint therefore does not block on the non-recursive mutex.
        endpoint = link.endpoint;
      }
      pw::rpc::ClientServer* const instance = endpoint ? endpoint() : nullptr;
      if (instance == nullptr) return pw::Status::NotFound();
      return instance;
    }
    // Channel value 2 gives NOT_FOUND, and every unlisted value gives INVALID_ARGUMENT.
    case 2:
      return pw::Status::NotFound();
    default:
      return pw::Status::InvalidArgument();
  }
}

}  // namespace norrel_modem::vipc
