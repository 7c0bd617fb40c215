#include "corvane_platform/kesto/uart_logger.h"

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
#include <system_error>

#include "corvane/file_open.h"
#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane/thread_start.h"
#include "corvane_platform/core/safe_file.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::DeviceProfile;
using corvane_platform_core::ModemStateTypeCommon;

constexpr size_t kReadSize = 256;

// The driver's sysfs files: written, never created, never re-moded, never through a link, and
// never a FIFO that would hold the caller.
void WriteToFile(const std::string& path, std::string_view value) {
  const android::base::unique_fd fd =
      corvane_platform_core::OpenRegularFileNoFollow(path, O_WRONLY | O_TRUNC);
  if (!fd.ok()) {
    LOG(ERROR) << "Error: Could not open file for writing: " << path;
    return;
  }
  if (TEMP_FAILURE_RETRY(write(fd.get(), value.data(), value.size())) !=
      static_cast<ssize_t>(value.size())) {
    LOG(ERROR) << "Error: Failed to write to file: " << path;
  }
}

std::string TimeStamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  const size_t length = strftime(text, sizeof(text), "%m-%d %H:%M:%S", &local);
  char millis[8];
  snprintf(millis, sizeof(millis), ".%03d", static_cast<int>(now.tv_usec / 1000));
  return std::string(text, length) + millis;
}

}  // namespace

UartLogger::UartLogger(UartLoggerOptions options) : options_(std::move(options)) {}

UartLogger::~UartLogger() {
  {
    std::lock_guard lock(delay_mutex_);
    closing_ = true;
  }
  delay_cut_.notify_all();
  if (pending_stop_.valid()) pending_stop_.wait();
  stop_request_ = true;
  std::lock_guard lock(thread_mutex_);
  if (reader_.joinable()) reader_.join();
}

bool UartLogger::IsUartSupported(const DeviceProfile& profile) const {
  return profile.cdt.platform == kUartPlatform;
}

pw::Status UartLogger::Start() {
  if (running_.load()) return pw::Status::FailedPrecondition();
  WriteToFile(corvane::RootPath(kUartBindFile), kUartDeviceName);
  running_ = true;
  stop_request_ = false;
  std::lock_guard lock(thread_mutex_);
  if (reader_.joinable()) reader_.join();  // a reader that ended on its own
  // Started on the modem's state changes: without a thread this capture is skipped, not the
  // daemon ended.
  if (!corvane::StartThread("UART logger", reader_, [this] { HandleUart(); })) {
    running_ = false;
    return pw::Status::Unavailable();
  }
  return pw::OkStatus();
}

pw::Status UartLogger::Stop() {
  if (!running_.load()) {
    LOG(WARNING) << "UART logger thread not running";
    return pw::OkStatus();
  }
  if (pending_stop_.valid() &&
      pending_stop_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return pw::OkStatus();
  }
  // Without a thread for the delayed stop the capture goes on; the next stop tries again. The
  // promise tells when the stop is done; the thread touches nothing of this object after that.
  std::promise<void> done;
  std::future<void> stopped = done.get_future();
  if (!corvane::StartDetachedThread("UART logger", [this, done = std::move(done)]() mutable {
        StopTimer();
        done.set_value();
      })) {
    return pw::Status::Unavailable();
  }
  pending_stop_ = std::move(stopped);
  return pw::OkStatus();
}

void UartLogger::StopTimer() {
  if (options_.stop_delay.count() > 0) {
    std::unique_lock lock(delay_mutex_);
    delay_cut_.wait_for(lock, options_.stop_delay,
                        [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(delay_mutex_) { return closing_; });
  }
  WriteToFile(corvane::RootPath(kUartUnbindFile), kUartDeviceName);
  stop_request_ = true;
  {
    std::lock_guard lock(thread_mutex_);
    if (reader_.joinable()) reader_.join();
  }
  running_ = false;
  LOG(WARNING) << "UART logger thread Stopped.";
}

std::vector<std::string> UartLogger::CapturedLines() const {
  std::lock_guard lock(lines_mutex_);
  return lines_;
}

void UartLogger::HandleUart() {
  // The console may be an alias of the platform's (a link); what it leads to must be a device.
  android::base::unique_fd fd(
      corvane::OpenCharacterDevice(options_.device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) {
    LOG(ERROR) << "Error opening serial port: " << strerror(errno);
    return;
  }
  termios tty{};
  if (tcgetattr(fd.get(), &tty) != 0) {
    LOG(ERROR) << "Error getting serial port attributes: " << strerror(errno);
    return;
  }
  cfsetispeed(&tty, B115200);
  cfsetospeed(&tty, B115200);
  tty.c_cflag &= ~(PARENB | CSTOPB | CSIZE);
  tty.c_cflag |= CS8;
  tty.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
  if (tcsetattr(fd.get(), TCSANOW, &tty) != 0) {
    LOG(ERROR) << "Error setting serial port attributes: " << strerror(errno);
    return;
  }
  const int timeout_ms = static_cast<int>(options_.poll_timeout.count());
  char buffer[kReadSize];
  while (!stop_request_.load()) {
    pollfd pfd{fd.get(), POLLIN, 0};
    const int ready = poll(&pfd, 1, timeout_ms);
    if (ready < 0) {
      if (errno != EINTR) LOG(ERROR) << "Error during UART poll(): " << strerror(errno);
      continue;
    }
    if (ready == 0 || (pfd.revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
    const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n > 0) {
      const std::string_view bytes(buffer, static_cast<size_t>(n));
      LOG(DEBUG) << "UART Data: " << corvane::EscapeForLog(bytes);
      // The console ends its lines with "\r\n", which the line discipline hands out as a line and
      // then an empty one: line breaks alone are no entry.
      if (bytes.find_first_not_of("\r\n") == std::string_view::npos) continue;
      // One entry per read: its time stamp and the bytes as read, line breaks included.
      std::string entry = TimeStamp() + " " + std::string(bytes);
      std::lock_guard lock(lines_mutex_);
      if (options_.max_lines > 0 && lines_.size() >= options_.max_lines) {
        lines_.erase(lines_.begin(), lines_.begin() + (lines_.size() - options_.max_lines + 1));
      }
      lines_.push_back(std::move(entry));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      LOG(ERROR) << "Error reading from serial port: " << strerror(errno);
      break;
    } else if (n == 0) {
      // The console went away (hang-up): wait rather than spin on it.
      usleep(static_cast<useconds_t>(std::min<int>(timeout_ms, 100)) * 1000);
    }
  }
  fd.reset();
  std::lock_guard lock(lines_mutex_);
  lines_.clear();
}

// The cap counts the file's lines as read back, the separator and the new entries; an entry that
// holds line breaks counts once, although it adds several lines to the file.
//
// The capture is opened below its directory as every file the daemon writes: no link in any
// component below the root, and never blocking. An old capture that is a link, a FIFO or anything
// but a regular file counts as absent and is replaced, so the failed boot's lines are kept.
void UartLogger::SaveCapture() {
  namespace safe_file = corvane_platform_core;
  const safe_file::FileInDirectory at = safe_file::OpenDirectoryOf(options_.capture_file);
  std::vector<std::string> file_lines;
  if (std::string existing;
      at.ok() &&
      safe_file::ReadFileBelow(at.dir.get(), at.name, safe_file::kConfigFileBound, &existing)) {
    std::istringstream in(existing);
    for (std::string line; std::getline(in, line);) file_lines.push_back(std::move(line));
  }
  std::lock_guard lock(lines_mutex_);
  file_lines.emplace_back(kUartLogSeparator);
  file_lines.insert(file_lines.end(), lines_.begin(), lines_.end());
  if (file_lines.size() > options_.max_file_lines) {
    file_lines.erase(file_lines.begin(),
                     file_lines.begin() + (file_lines.size() - options_.max_file_lines));
  }
  std::string content;
  for (const std::string& line : file_lines) {
    content += line;
    content += '\n';
  }
  if (!at.ok() || !safe_file::ReplaceFileBelow(at.dir.get(), at.name, content, 0664)) {
    LOG(ERROR) << "Error: Could not open file for writing: " << options_.capture_file;
  }
  lines_.clear();
}

void UartLogger::UpdateModemStatus(ModemStateTypeCommon new_state) {
  const ModemStateTypeCommon last = last_state_;
  last_state_ = new_state;
  if (last == ModemStateTypeCommon::INVALID || new_state == ModemStateTypeCommon::INVALID ||
      new_state == last) {
    return;
  }
  if (new_state < last && last != ModemStateTypeCommon::ONLINE &&
      last != ModemStateTypeCommon::RPC_READY) {
    LOG(ERROR) << "UART logger: Modem boot failure detected!!!";
    SaveCapture();
  }
  if (new_state == ModemStateTypeCommon::OFFLINE || new_state == ModemStateTypeCommon::CRASH ||
      new_state == ModemStateTypeCommon::BOOTING) {
    if (!Start().ok()) {
      LOG(INFO) << "UART logger: Failed to start UART logger, task might already started!";
    }
  } else if (new_state == ModemStateTypeCommon::ONLINE) {
    Stop().IgnoreError();
  }
}

}  // namespace norrel_modem::kesto
