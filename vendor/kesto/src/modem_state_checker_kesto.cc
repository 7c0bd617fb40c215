#include "corvane_platform/kesto/modem_state_checker_kesto.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "corvane/modem_node.h"
#include "corvane/root.h"
#include "pw_status/try.h"

namespace norrel_modem::kesto {

using corvane_platform_core::ModemStateTypeCommon;

ModemStateTypeCommon MapKestoModemState(int raw_state) {
  switch (raw_state) {
    case 0:
      return ModemStateTypeCommon::OFFLINE;
    case 1:
    case 2:
      return ModemStateTypeCommon::CRASH;
    case 3:
      return ModemStateTypeCommon::BOOTING;
    case 4:
      return ModemStateTypeCommon::ONLINE;
    case 5:
      return ModemStateTypeCommon::RPC_READY;
    default:
      return ModemStateTypeCommon::INVALID;
  }
}

const char* KestoModemStateName(int raw_state) {
  static constexpr const char* kNames[] = {"OFFLINE", "SILENT RESET", "CRASH EXIT", "BOOTING",
                                           "ONLINE",  "RPC_READY",    "INVALID"};
  if (raw_state < 0 || raw_state > 6) return "INVALID";
  return kNames[raw_state];
}

pw::Result<int> ModemStateCheckerKesto::PollStateKesto(int fd) {
  if (fd < 0) {
    LOG(ERROR) << "Failed to poll modem state, MODEM_BOOT ioctl fd is invalid!";
    return pw::Status::NotFound();
  }
  const int state = corvane::modem_node::Ioctl(fd, corvane::modem_node::kModemBootStateIoctl);
  if (state < 0) {
    LOG(ERROR) << "Failed to poll modem state, MODEM_BOOT ioctl fd read fail!";
    return pw::Status::Internal();
  }
  return state;
}

pw::Result<ModemStateTypeCommon> ModemStateCheckerKesto::PollState() {
  const std::string path = corvane::RootPath("/dev/umts_boot0");
  android::base::unique_fd fd(corvane::modem_node::Open(path.c_str(), O_RDWR));
  if (!fd.ok()) {
    LOG(ERROR) << "Failed to poll modem state, MODEM_BOOT ioctl node open fail!";
    return pw::Status::Internal();
  }
  pw::Result<int> state = PollStateKesto(fd.get());
  fd.reset();
  PW_TRY(state);
  return MapKestoModemState(*state);
}

}  // namespace norrel_modem::kesto
