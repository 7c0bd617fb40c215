#include "corvane_platform/vipc/services/vtemperature/vtemperature.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "corvane/root.h"
#include "corvane_platform/vipc/services/vtemperature/proto/vtemperature.pb.h"

namespace vems::vtemperature {
namespace {

// The driver's node: never created, never re-moded (so not through the daemon's file helper,
// which sets modes), but like every file the daemon writes, never reached through a symbolic
// link and never anything but a regular file (a FIFO would hold the link's reader thread).
android::base::unique_fd OpenNode(const std::string& host_path) {
  android::base::unique_fd fd(TEMP_FAILURE_RETRY(
      open(host_path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)));
  struct stat st {};
  if (fd.ok() && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  return fd;
}

}  // namespace

RpcService::RpcService(std::string node)
    : pw::rpc::Service(kVtemperatureServiceId, kMethods), node_(std::move(node)) {}

void RpcService::SendTemperatures(pw::ConstByteSpan bytes, pw::rpc::RawUnaryResponder& responder) {
  ModemTemperatureSetRequest request;
  if (!request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LOG(ERROR) << "vtemperature: Received invalid vtemperature send request";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  const android::base::unique_fd fd = OpenNode(corvane::RootPath(node_));
  if (!fd.ok()) {
    LOG(ERROR) << "Failed to open modem temperature driver";
  } else {
    for (const ModemTemperatureSensor& sensor : request.sensors()) {
      LOG(DEBUG) << "Temp sensor " << sensor.index() << " - Update "
                 << (sensor.window_changed() ? 1 : 0) << " - Temperature " << sensor.temperature();
      // One write per line: the driver takes one reading per write.
      const std::string line = std::to_string(sensor.index()) + " " +
                               (sensor.window_changed() ? "1" : "0") + " " +
                               std::to_string(sensor.temperature()) + "\n";
      if (!android::base::WriteFully(fd, line.data(), line.size())) break;
    }
  }
  responder.Finish({}, pw::OkStatus()).IgnoreError();
}

RpcService& GetVtemperatureInstance() {
  static auto* const instance = new RpcService;
  return *instance;
}

}  // namespace vems::vtemperature
