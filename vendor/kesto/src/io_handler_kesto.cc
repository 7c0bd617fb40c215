#include "corvane_platform/kesto/io_handler_kesto.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "sleep.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;
using corvane_platform_core::Thread;

IoHandlerKesto::IoHandlerKesto(const char* path, size_t length, IoHandlerKestoOptions options)
    : options_(std::move(options)), channel_(path, length, options_.channel) {}

void IoHandlerKesto::PageDeleter::operator()(char* pages) const {
  munmap(pages, kReceiveBufferSize);
}

IoHandlerKesto::~IoHandlerKesto() {
  delete thread_;  // stops and joins the reader
  thread_ = nullptr;
}

bool IoHandlerKesto::Start() {
  if (!buffer_) {
    void* pages = mmap(nullptr, kReceiveBufferSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    buffer_.reset(static_cast<char*>(pages));
    dirty_bytes_ = 0;
  }
  // The old reader (if any) is stopped and joined before the new one exists.
  delete thread_;
  thread_ = new Thread(this);
  if (thread_->Start() != 0) {
    LOG(ERROR) << "Thread is not initialized successfully.";
    return false;
  }
  std::string_view name = GetChannelName();
  LOG(INFO) << StringPrintf("IO handler started for %.*s", static_cast<int>(name.size()),
                            name.data());
  return true;
}

bool IoHandlerKesto::IsStopRequested() const {
  return thread_ != nullptr && thread_->IsStopRequested();
}

bool IoHandlerKesto::IsModemOnline() const {
  return !options_.is_modem_online || options_.is_modem_online();
}

void IoHandlerKesto::ReopenAfterFailure() {
  std::chrono::milliseconds pause = options_.reopen_retry_min;
  while (!IsStopRequested()) {
    InterruptibleSleep(pause);
    if (IsStopRequested() || channel_.OpenChannel() == 0) return;
    pause = std::min(pause * 2, options_.reopen_retry_max);
  }
}

void IoHandlerKesto::Run() {
  if (channel_.OpenChannel() != 0) {
    LOG(ERROR) << "Failed to open IO channel";
    return;
  }
  while (!IsStopRequested()) {
    if (!IsModemOnline()) {
      InterruptibleSleep(options_.offline_poll);
      continue;
    }
    const IoChannelKesto::Snapshot node = channel_.GetSnapshot();
    if (node.fd < 0) {
      // A reopen failed: never wait on a closed descriptor.
      ReopenAfterFailure();
      continue;
    }
    // The wake-up descriptor is watched too, so that a writer replacing the node's descriptor
    // pulls the reader off the old one. poll rather than select: no FD_SETSIZE limit.
    pollfd fds[2] = {{node.fd, POLLIN, 0}, {channel_.wake_fd(), POLLIN, 0}};
    const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (ready < 1) {
      if (IsStopRequested()) break;
      if (channel_.GetSnapshot().generation != node.generation) continue;
      if (const std::optional<std::string> end = timeout_log_.DueLineEnd()) {
        LOG(ERROR) << "IO handler timeout" << *end;
      }
      channel_.ReopenChannel(node.generation);
      continue;
    }
    if (fds[1].revents != 0) {
      channel_.DrainWakeups();
      if (channel_.GetSnapshot().generation != node.generation) continue;
      if (fds[0].revents == 0) continue;
    }
    if ((fds[0].revents & POLLIN) == 0) {
      channel_.ReopenChannel(node.generation);
      continue;
    }
    // The buffer is all zeros before every read; only the bytes the last read wrote need it.
    memset(buffer_.get(), 0, dirty_bytes_);
    dirty_bytes_ = 0;
    const int size = channel_.ReadFromChannel(node.generation, buffer_.get(), kReceiveBufferSize);
    if (size > 0) dirty_bytes_ = static_cast<size_t>(size);
    if (size == IoChannelKesto::kDescriptorChanged) continue;
    if (size < 1) {
      // End of file sets no errno: whatever errno holds then is left over from an earlier call.
      const int error = size == 0 ? 0 : errno;
      if (const std::optional<std::string> end = read_error_log_.DueLineEnd()) {
        LOG(ERROR) << StringPrintf("Read channel error, size:%d, errno:%d", size, error) << *end;
      }
      if (size == 0 || (error != EINTR && error != EAGAIN)) channel_.ReopenChannel(node.generation);
      continue;
    }
    if (receiver == nullptr) continue;
    const pw::Status status = receiver->ProcessReceivedMessage(pw::ConstByteSpan(
        reinterpret_cast<const std::byte*>(buffer_.get()), static_cast<size_t>(size)));
    if (!status.ok()) {
      if (const std::optional<std::string> end = refused_frame_log_.DueLineEnd()) {
        LOG(ERROR) << StringPrintf("ProcessReceivedMessage returns error: %s", status.str())
                   << *end;
      }
    }
  }
}

pw::Status IoHandlerKesto::Stop() { return pw::Status::Unimplemented(); }

pw::Status IoHandlerKesto::SendData(std::span<const char> data) {
  if (data.size() > static_cast<size_t>(INT32_MAX)) return pw::Status::InvalidArgument();
  channel_.OpenChannel();  // a failure is logged there; the write then fails
  if (channel_.WriteToChannel(data.data(), static_cast<int>(data.size())) < 0) {
    return pw::Status::Internal();
  }
  return pw::OkStatus();
}

pw::Status IoHandlerKesto::SendSecureData(std::span<const char>) {
  return pw::Status::Unimplemented();
}

std::string_view IoHandlerKesto::GetChannelName() const { return channel_.GetChannelName(); }

void IoHandlerKesto::NotifyResourceReady() {}

bool IoHandlerKesto::IsReady() const { return true; }

}  // namespace norrel_modem::kesto
