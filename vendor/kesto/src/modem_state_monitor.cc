#include "corvane_platform/kesto/modem_state_monitor.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "corvane/modem_node.h"
#include "corvane/root.h"
#include "sleep.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;
using corvane_platform_core::ModemStateTypeCommon;
using corvane_platform_core::Thread;

namespace {
constexpr const char* kModemBootNode = "/dev/umts_boot0";
constexpr int kPollTimeoutLogThresholdMs = 1999;
constexpr int kOnlineRawState = 4;
}  // namespace

ModemStateMonitor::ModemStateMonitor(CommandQueue& command_queue, ModemStateCheckerKesto& checker,
                                     ModemStateMonitorOptions options)
    : command_queue_(command_queue), checker_(checker), options_(options) {}

ModemStateMonitor::~ModemStateMonitor() {
  delete thread_;  // stops and joins the monitor thread
  thread_ = nullptr;
}

pw::Status ModemStateMonitor::Start() {
  delete thread_;
  thread_ = new Thread(this);
  if (thread_->Start() != 0) return pw::Status::Internal();
  return pw::OkStatus();
}

pw::Status ModemStateMonitor::Stop() {
  if (thread_ != nullptr) thread_->StopAndWait();
  return pw::OkStatus();
}

ModemStateTypeCommon ModemStateMonitor::GetModemState() {
  return MapKestoModemState(raw_state_.load());
}

void ModemStateMonitor::HandleModemStateChanged(ModemStateTypeCommon old_state,
                                                ModemStateTypeCommon new_state) {
  CountModemStateChange(old_state, new_state);
  command_queue_.Enqueue(
      [this, old_state, new_state] { NotifyModemStateListeners(old_state, new_state); });
}

bool ModemStateMonitor::IsStopRequested() const {
  return thread_ != nullptr && thread_->IsStopRequested();
}

int ModemStateMonitor::PollTimeoutMs(int raw_state) const {
  switch (raw_state) {
    case 3:
      return static_cast<int>(options_.booting_timeout.count());
    case 4:
    case 5:
      return -1;  // wait for the driver
    case 6:
      return 0;
    default:
      return static_cast<int>(options_.offline_timeout.count());
  }
}

void ModemStateMonitor::ReadState() {
  monitor_thread_.AssertHeld();
  const int old_state = raw_state_.load();
  pw::Result<int> polled = checker_.PollStateKesto(fd_.get());
  if (!polled.ok()) return;  // keep the state; the next pass tries again
  const int driver_state = *polled;
  const bool changed = driver_state != last_driver_state_;
  last_driver_state_ = driver_state;
  if (changed) Announce(old_state, driver_state);
  // In CRASH every successful read is followed by the pause, also when nothing changed.
  const int stored = raw_state_.load();
  if (stored == 1 || stored == 2) InterruptibleSleep(options_.crash_pause);
}

void ModemStateMonitor::Announce(int old_state, int driver_state) {
  raw_state_.store(driver_state);
  if (driver_state >= 0 && driver_state <= kOnlineRawState) {
    LOG(INFO) << "State Monitor: Modem state changed from " << KestoModemStateName(old_state)
              << " to " << KestoModemStateName(driver_state);
    HandleModemStateChanged(MapKestoModemState(old_state), MapKestoModemState(driver_state));
    if (driver_state == kOnlineRawState) {
      raw_state_.store(kRpcReadyRawState);
      HandleModemStateChanged(ModemStateTypeCommon::ONLINE, ModemStateTypeCommon::RPC_READY);
    }
  } else {
    LOG(ERROR) << "State Monitor: Invalid modem state " << driver_state;
  }
}

void ModemStateMonitor::Run() {
  const corvane::ThreadOwner::Scope monitor_thread(monitor_thread_);
  const std::string path = corvane::RootPath(kModemBootNode);
  fd_.reset(corvane::modem_node::Open(path.c_str(), O_RDWR));
  if (!fd_.ok()) {
    LOG(ERROR) << "Failed to open MODEM_BOOT ioctl node";
    return;
  }
  LOG(INFO) << "Start modem state monitoring";
  int waited_ms = 0;
  while (!IsStopRequested()) {
    const int raw_state = raw_state_.load();
    const int timeout = IsModemBoardPlugged() ? PollTimeoutMs(raw_state) : -1;
    pollfd pfd{fd_.get(), POLLIN | POLLRDNORM | POLLHUP, 0};
    const int result = poll(&pfd, 1, timeout);
    if (result < 0 && errno == EINTR && IsStopRequested()) break;
    if (result != 0 && raw_state != 6 &&
        (result < 0 || (pfd.revents & (POLLIN | POLLRDNORM | POLLHUP)) == 0)) {
      LOG(ERROR) << StringPrintf("MODEM STATUS : unknown poll event (%d)", pfd.revents);
      InterruptibleSleep(options_.fault_pause);
    } else {
      if (result == 0) {
        waited_ms += timeout;
        if (waited_ms > kPollTimeoutLogThresholdMs) {
          LOG(INFO) << StringPrintf("Poll timeout. interval=%d", timeout);
          waited_ms = 0;
        }
      }
      ReadState();
    }
    InterruptibleSleep(options_.pass_pause);
  }
  fd_.reset();
  LOG(INFO) << "Stop modem state monitoring";
}

}  // namespace norrel_modem::kesto
