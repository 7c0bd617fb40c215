#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "pw_rpc/channel.h"
#include "pw_rpc/internal/packet.h"
#include "pw_span/span.h"
#include "pw_status/status.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace corvane::testing {

// The test double of a pw_rpc link's output: keeps every packet that is sent whole. A send hook,
// when set, sees each packet first and gives the send's status (a hook may also pass the packet to
// a peer endpoint or a socket); by default a packet whose send fails is not kept. Packets are kept
// in buffers of their own, which stay where they are until clear().
class FakeChannelOutput : public pw::rpc::ChannelOutput {
 public:
  using SendHook = std::function<pw::Status(pw::span<const std::byte> packet)>;
  // Which packets are kept: those sent, every one handed to the output (a failed send too), or
  // none (a link that only forwards, in a long run or a measurement).
  enum class Keep { kSent, kAll, kNone };

  explicit FakeChannelOutput(const char* name = "fake") : ChannelOutput(name) {}
  FakeChannelOutput(const char* name, SendHook hook, Keep keep = Keep::kSent)
      : ChannelOutput(name), hook_(std::move(hook)), keep_(keep) {}

  // A hook that sends each packet as one message on a socket; UNAVAILABLE unless it went whole.
  static SendHook SendOn(int fd) {
    return [fd](pw::span<const std::byte> packet) {
      return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(packet.size())
                 ? pw::OkStatus()
                 : pw::Status::Unavailable();
    };
  }

  pw::Status Send(pw::span<const std::byte> packet) override PW_LOCKS_EXCLUDED(mutex_) {
    SendHook hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    // Outside the lock: a peer's answer may come back through this output.
    const pw::Status status = hook ? hook(packet) : pw::OkStatus();
    if (keep_ == Keep::kAll || (keep_ == Keep::kSent && status.ok())) {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(packet.begin(), packet.end());
    }
    changed_.notify_all();
    return status;
  }

  void set_send_hook(SendHook hook) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  size_t MaximumTransmissionUnit() override { return mtu_.load(); }
  void set_maximum_transmission_unit(size_t mtu) { mtu_ = mtu; }
  // Every later send fails with `status` (or succeeds again, with OkStatus()).
  void set_status(pw::Status status) PW_LOCKS_EXCLUDED(mutex_) {
    set_send_hook(status.ok() ? SendHook() : SendHook([status](auto) { return status; }));
  }

  std::vector<std::vector<std::byte>> packets() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The packets decoded; their payloads point into this output until clear().
  std::vector<pw::rpc::internal::Packet> DecodedPackets() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    std::vector<pw::rpc::internal::Packet> out;
    for (const auto& bytes : sent_)
      out.push_back(pw::rpc::internal::Packet::FromBuffer(bytes).value());
    return out;
  }
  void clear() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  bool WaitForPackets(size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
      PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return sent_.size() >= count; });
  }

 private:
  mutable pw::sync::Mutex mutex_;
  mutable pw::sync::ConditionVariable changed_;
  SendHook hook_ PW_GUARDED_BY(mutex_);
  const Keep keep_ = Keep::kSent;
  std::atomic<size_t> mtu_{kUnlimited};
  std::vector<std::vector<std::byte>> sent_ PW_GUARDED_BY(mutex_);
};

}  // namespace corvane::testing
