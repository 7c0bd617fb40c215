#include "corvane_platform/core/main_common.h"

#include <android-base/logging.h>
#include <sys/stat.h>

#include <functional>

#include "corvane/thread_start.h"
#include "corvane_platform/core/circular_log_buffer.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/core/protobuf_log.h"
#include "corvane_platform/core_cli/main_command.h"
#include "corvane_platform/umi/umi_server.h"

namespace norrel_modem::corvane_platform_core {
namespace {

// The UMI accept thread; the server runs until the process ends.
void SocketServerLoop() { GetUmiServer()->StartServer(); }

}  // namespace

int MainCommon(int argc, char** argv) {
  main_command::init_panic_hook();
  android::base::SetMinimumLogSeverity(android::base::DEBUG);
  RouteProtobufLogs();

  // Files the daemon creates may be group readable and writable.
  const mode_t mask = umask(0);
  umask(mask & ~static_cast<mode_t>(060));

  const main_command::CommandResult result = main_command::run_command(argc, argv);
  if (result.server) {
    return result.ok ? kMainCommonServerReady : kMainCommonServerFailed;
  }
  return result.ok ? kMainCommonCliSucceeded : kMainCommonCliFailed;
}

void MainThreadLoop() {
  GetCircularLogBufferInstance()->RegisterToLoggingFramework();
  // Serves UMI for the daemon's whole life.
  if (!corvane::StartDetachedThread("umi server", SocketServerLoop)) {
    LOG(FATAL) << "thread constructor failed";
  }

  CommandQueue& queue = GetMessageCoreInstance()->GetCommandQueue();
  for (;;) {
    std::function<void()> task = queue.Dequeue();
    if (task) task();
  }
}

}  // namespace norrel_modem::corvane_platform_core
