#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvane_platform/core/uart_logger_base.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {

// The serial driver's sysfs files (device paths) and the port's name written to them.
inline constexpr char kUartBindFile[] = "/sys/bus/platform/drivers/olva-dw-apb-uart/bind";
inline constexpr char kUartUnbindFile[] = "/sys/bus/platform/drivers/olva-dw-apb-uart/unbind";
inline constexpr char kUartDeviceName[] = "3a322000.uart";
inline constexpr char kUartLogSeparator[] =
    "===================Modem Uart Log Starts===================";
// The platform whose modem console is wired to a serial port.
inline constexpr uint32_t kUartPlatform = 7;

struct UartLoggerOptions {
  // Relative to the daemon's working directory.
  std::string device = "dev/ttyS2";
  // Below the root ("/" on the phone, where the daemon runs in "/"; a leading '/' makes no
  // difference): its directory is the base the capture is opened in.
  std::string capture_file = "data/vendor/radio/modem_uart_logs.txt";
  size_t max_lines = 500;
  size_t max_file_lines = 2000;
  std::chrono::milliseconds stop_delay{10000};
  std::chrono::milliseconds poll_timeout{1000};
};

// Captures the modem's console while it boots; when a boot fails, appends what it captured to
// the capture file.
class UartLogger : public corvane_platform_core::UartLoggerBase {
 public:
  explicit UartLogger(UartLoggerOptions options = {});
  ~UartLogger() override;
  UartLogger(const UartLogger&) = delete;
  UartLogger& operator=(const UartLogger&) = delete;

  bool IsUartSupported(const corvane_platform_core::DeviceProfile& profile) const override;
  void UpdateModemStatus(corvane_platform_core::ModemStateTypeCommon new_state) override
      PW_LOCKS_EXCLUDED(thread_mutex_, lines_mutex_);
  // FAILED_PRECONDITION while running (a pending stop included).
  pw::Status Start() override PW_LOCKS_EXCLUDED(thread_mutex_);
  // Stops the capture after the stop delay; OK.
  pw::Status Stop() override;

  bool running() const { return running_.load(); }
  std::vector<std::string> CapturedLines() const PW_LOCKS_EXCLUDED(lines_mutex_);

 private:
  void HandleUart();
  void StopTimer();
  void SaveCapture();

  const UartLoggerOptions options_;
  std::atomic<bool> stop_request_{false};
  std::atomic<bool> running_{false};
  pw::sync::Mutex thread_mutex_;
  std::thread reader_ PW_GUARDED_BY(thread_mutex_);
  std::future<void> pending_stop_;  // touched only by the caller's thread
  mutable pw::sync::Mutex lines_mutex_;
  std::vector<std::string> lines_ PW_GUARDED_BY(lines_mutex_);
  corvane_platform_core::ModemStateTypeCommon last_state_ =
      corvane_platform_core::ModemStateTypeCommon::INVALID;
  // Lets the destructor cut a pending stop delay short.
  pw::sync::Mutex delay_mutex_;
  pw::sync::ConditionVariable delay_cut_;
  bool closing_ PW_GUARDED_BY(delay_mutex_) = false;
};

}  // namespace norrel_modem::kesto
