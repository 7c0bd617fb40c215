/*
 * Serves temperature readings sent over RPC: SendTemperatures parses a ModemTemperatureSetRequest,
 * opens node_ under corvane::RootPath, and writes one "index window_changed temperature" line per
 * sensor. Once the request parses, the call answers OK with an empty payload, even when the open
 * or a write fails. Only a request that does not parse answers INVALID_ARGUMENT.
 */
#include "corvane_platform/vipc/services/vtemperature/vtemperature.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <fcntl.h>

#include <string>
#include <utility>

#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/vipc/services/vtemperature/proto/vtemperature.pb.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::vtemperature {

// node_ is kept as a path and resolved against the root on every call, so nothing is opened here.
RpcService::RpcService(std::string node)
    : pw::rpc::Service(kVtemperatureServiceId, kMethods), node_(std::move(node)) {}

void RpcService::SendTemperatures(pw::ConstByteSpan bytes, pw::rpc::RawUnaryResponder& responder) {
  ModemTemperatureSetRequest request;
  if (!request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LOG(ERROR) << "vtemperature: Received invalid vtemperature send request";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  // The driver's node: never created, never re-moded, never reached through a link, and never a
  // FIFO that would hold the link's reader thread.
  const android::base::unique_fd fd = norrel_modem::corvane_platform_core::OpenRegularFileNoFollow(
      corvane::RootPath(node_), O_WRONLY | O_TRUNC);
  // A failed open is only logged. The call still answers OK, and nothing is written.
  if (!fd.ok()) {
    LOG(ERROR) << "Failed to open modem temperature driver";
  } else {
    // Absent fields read as zero, so a sensor with no fields set writes "0 0 0".
    for (const ModemTemperatureSensor& sensor : request.sensors()) {
      LOG(DEBUG) << "Temp sensor " << sensor.index() << " - Update "
                 << (sensor.window_changed() ? 1 : 0) << " - Temperature " << sensor.temperature();
      // One write per line: the driver takes one reading per write.
      const std::string line = std::to_string(sensor.index()) + " " +
                               (sensor.window_changed() ? "1" : "0") + " " +
                               std::to_string(sensor.temperature()) + "\n";
      // The first refused write ends the loop. Lines already written stay in the node, and later
      // sensors are dropped.
      if (!android::base::WriteFully(fd, line.data(), line.size())) break;
    }
  }
  responder.Finish({}, pw::OkStatus()).IgnoreError();
}

RpcService& GetVtemperatureInstance() {
  // Built on the first call and never destroyed.
  static pw::NoDestructor<RpcService> instance;
  return *instance;
}

}  // namespace vems::vtemperature
