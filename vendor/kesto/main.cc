#include <android-base/logging.h>
#include <malloc.h>

#include <array>

#include "corvane_platform/core/main_common.h"
#include "corvane_platform/corvane_service.h"
#include "corvane_platform/kesto/message_router_hooks.h"
#include "pw_toolchain/no_destructor.h"

namespace core = norrel_modem::corvane_platform_core;
namespace platform = norrel_modem::corvane_platform;

int main(int argc, char** argv) {
  // Every UMI connection runs on a thread of its own, and the C library gives each new thread an
  // arena of its own (up to eight per core), each holding on to what it once held: a burst of
  // clients would leave the daemon with hundreds of MB of address space and many MB resident.
  // Two arenas are plenty for a daemon whose threads mostly wait.
  mallopt(M_ARENA_MAX, 2);
  android::base::SetDefaultTag("trisk");

  const int code = core::MainCommon(argc, argv);
  if (code == core::kMainCommonCliSucceeded) {
    LOG(INFO) << "CLI command finished successfully.";
    return 0;
  }
  if (code >= core::kMainCommonCliFailed) {
    LOG(ERROR) << "CLI command failed.";
    return 1;
  }
  if (code != core::kMainCommonServerReady) {
    LOG(ERROR) << "Could not successfully set up common main. Exiting...";
    return -1;
  }

  LOG(INFO) << "MainCommon setup successful, continuing...";
  LOG(INFO) << "Using a Kesto specific implementation of the corvane_platform!";
  LOG(INFO) << "Current corvane platform version: " << 2;

  // A request for a route outside the table is refused as unknown. Never destroyed, like the
  // service that routes through it.
  using Router = platform::MessageRouter<int, 4>;
  static pw::NoDestructor<Router> router(
      std::array<Router::Entry, 4>{{{1, platform::GetExperimentRouteHandler()},
                                    {2, platform::GetPwRpcRouteHandler()},
                                    {3, platform::GetUmiHandler()},
                                    {4, platform::GetAtCommandHandler()}}});
  platform::CorvaneServiceCallbackManager* callbacks = platform::GetCorvaneServiceCallbackManager();
  // The service manager keeps the service alive from here on.
  platform::StartCorvaneService(router.get(), callbacks).reset();

  core::MainThreadLoop();
}
