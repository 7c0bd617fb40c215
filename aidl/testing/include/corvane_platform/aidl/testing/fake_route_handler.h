#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "pw_status/try.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform::testing {

// The test double of a route: counts the messages it is given, keeps the latest payload, and
// answers with fixed bytes, or with what an answer function makes of the payload, or with a
// failure status.
class FakeRouteHandler : public RouteHandler {
 public:
  using Answer = std::function<pw::Result<std::vector<std::byte>>(pw::ConstByteSpan payload)>;

  explicit FakeRouteHandler(std::string answer = {}, pw::Status status = pw::OkStatus())
      : answer_([bytes = std::move(answer)](pw::ConstByteSpan) {
          const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
          return std::vector<std::byte>(data, data + bytes.size());
        }),
        status_(status) {}
  explicit FakeRouteHandler(Answer answer) : answer_(std::move(answer)) {}

  pw::Result<std::vector<std::byte>> HandleMessage(pw::ConstByteSpan payload) override
      PW_LOCKS_EXCLUDED(mutex_) {
    pw::Status status;
    {
      std::lock_guard lock(mutex_);
      ++calls_;
      last_.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
      status = status_;
    }
    PW_TRY(status);
    return answer_(payload);
  }

  // Every later message fails with `status` (or is answered again, with OkStatus()).
  void set_status(pw::Status status) PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  int calls() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The payload of the latest message; empty before the first.
  std::string last() const PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  const Answer answer_;
  mutable pw::sync::Mutex mutex_;
  pw::Status status_ PW_GUARDED_BY(mutex_);
  int calls_ PW_GUARDED_BY(mutex_) = 0;
  std::string last_ PW_GUARDED_BY(mutex_);
};

}  // namespace norrel_modem::corvane_platform::testing
