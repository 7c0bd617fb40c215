#include "corvane_platform/kesto/io_channel_kesto.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "corvane/modem_node.h"
#include "corvane/root.h"
#include "sleep.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;

IoChannelKesto::IoChannelKesto(const char* path, size_t length, IoChannelTimings timings)
    : path_(path), length_(length), timings_(timings) {
  wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_.ok()) PLOG(ERROR) << "eventfd for " << GetChannelName();
}

IoChannelKesto::~IoChannelKesto() { CloseChannel(); }

int IoChannelKesto::OpenLocked() {
  if (fd_.ok()) return 0;
  const std::string host_path = corvane::RootPath(GetChannelName());
  fd_.reset(corvane::modem_node::Open(host_path.c_str(), O_RDWR));
  if (!fd_.ok()) {
    if (const std::optional<std::string> end = open_failed_log_.DueLineEnd()) {
      LOG(ERROR) << StringPrintf("Failed to open IO channel, fd: %d", fd_.get()) << *end;
    }
    return -1;
  }
  if (const std::optional<std::string> end = opened_log_.DueLineEnd()) {
    LOG(INFO) << StringPrintf("Open IO channel, fd: %d channel: %s", fd_.get(), path_) << *end;
  }
  DescriptorChangedLocked();
  return 0;
}

void IoChannelKesto::CloseLocked() {
  if (!fd_.ok()) return;
  fd_.reset();
  DescriptorChangedLocked();
}

void IoChannelKesto::DescriptorChangedLocked() {
  ++generation_;
  if (wake_fd_.ok()) {
    uint64_t one = 1;
    (void)!write(wake_fd_.get(), &one, sizeof(one));
  }
}

void IoChannelKesto::ReopenLocked() {
  CloseLocked();
  std::this_thread::sleep_for(timings_.reopen_pause);
  OpenLocked();
}

int IoChannelKesto::OpenChannel() {
  std::unique_lock lock(fd_mutex_);
  return OpenLocked();
}

int IoChannelKesto::CloseChannel() {
  std::unique_lock lock(fd_mutex_);
  CloseLocked();
  return 0;
}

int IoChannelKesto::ReadLocked(char* buffer, int size) {
  if (buffer == nullptr || !fd_.ok()) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    ssize_t n = read(fd_.get(), buffer, static_cast<size_t>(size));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::sleep_for(timings_.retry_pause);
      continue;
    }
    return static_cast<int>(n);
  }
}

int IoChannelKesto::ReadFromChannel(char* buffer, int size) {
  std::shared_lock lock(fd_mutex_);
  return ReadLocked(buffer, size);
}

int IoChannelKesto::ReadFromChannel(uint64_t generation, char* buffer, int size) {
  std::shared_lock lock(fd_mutex_);
  if (generation != generation_) return kDescriptorChanged;
  return ReadLocked(buffer, size);
}

int IoChannelKesto::WriteToChannel(const char* data, int size) {
  std::lock_guard writer(write_mutex_);
  uint64_t generation;
  {
    std::shared_lock lock(fd_mutex_);
    if (data == nullptr || !fd_.ok()) return -1;
    generation = generation_;
    int written = 0;
    while (written < size) {
      ssize_t n = corvane::modem_node::Write(fd_.get(), data + written,
                                             static_cast<size_t>(size - written));
      if (n >= 0) {
        written += static_cast<int>(n);
        continue;
      }
      if (errno == EINTR || errno == EAGAIN) {
        std::this_thread::sleep_for(timings_.retry_pause);
        continue;
      }
      break;
    }
    if (written == size) return 0;
  }
  // A write fault: reopen, unless another thread has already replaced the descriptor.
  std::unique_lock lock(fd_mutex_);
  if (generation == generation_) ReopenLocked();
  return -1;
}

IoChannelKesto::Snapshot IoChannelKesto::GetSnapshot() const {
  std::shared_lock lock(fd_mutex_);
  return {fd_.get(), generation_};
}

void IoChannelKesto::DrainWakeups() const {
  uint64_t count;
  if (wake_fd_.ok()) (void)!read(wake_fd_.get(), &count, sizeof(count));
}

void IoChannelKesto::ReopenChannel(uint64_t generation) {
  std::unique_lock lock(fd_mutex_);
  if (generation != generation_) return;
  ReopenLocked();
}

}  // namespace norrel_modem::kesto
