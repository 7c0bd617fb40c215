#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/rate_limit.h"
#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/core/message_server_base.h"
#include "corvane_platform/legacy_handler/kesto_message.h"
#include "corvane_platform/legacy_handler/ossel_service_handler.h"
#include "corvane_platform/legacy_handler/request_list.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {

// The time-out of every request the daemon sends on the legacy link.
inline constexpr std::chrono::seconds kLegacyRequestTimeout{3};

struct MessageServerLegacyOptions {
  OsselServiceHandlerOptions service;
  // At most frame_error_log_lines lines per interval for each kind of frame the modem can repeat
  // at will (one that does not parse, an answer nobody waits for, an unknown type); the lines
  // left out are counted in the next one.
  std::chrono::milliseconds frame_error_log_interval{1000};
  size_t frame_error_log_lines = 5;
  // The clock of those limits; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

// The message server of the legacy link: sorts every received envelope into request, response or
// indication, completes the daemon's pending requests by token, and hands the modem's requests
// and indications to the service handler.
class MessageServerLegacy : public corvane_platform_core::MessageServerBase {
 public:
  // `name` must refer to static text. The io handler's receiver becomes this server.
  MessageServerLegacy(std::string_view name, corvane_platform_core::IoHandlerBase* io_handler,
                      MessageServerLegacyOptions options = {});
  ~MessageServerLegacy() override;

  pw::Status Start() override PW_LOCKS_EXCLUDED(start_mutex_);
  pw::Status ProcessReceivedMessage(pw::ConstByteSpan data) override PW_LOCKS_EXCLUDED(wait_mutex_);
  // OK, INTERNAL when the request failed or the name is unknown, UNIMPLEMENTED when the request's
  // module is not part of this build.
  pw::Status SendServiceRequest(std::string_view request_name, const std::string& params) override;
  pw::Status Stop() override;
  bool CheckCapability() override { return true; }
  void NotifyResourceReady(std::string_view) override {}
  bool IsReady() const override { return true; }
  // Ends the modem's unfinished file transfers (their temporary files are removed).
  void EndModemSessions(uint64_t sessions_ended) override;

  // Sends a request and waits up to `timeout` (monotonic) for the response with its token.
  // 0: the response is in the request list (the caller reads and removes it); 2 not a request or
  // no token; 4 not serializable; 7 write failed; 8 record gone before the wait; 5 no response in
  // time (the record is removed).
  int SendRequest(KestoMessage* request, std::chrono::milliseconds timeout)
      PW_LOCKS_EXCLUDED(wait_mutex_);
  int SendRequest(KestoMessage* request, uint32_t timeout_seconds) PW_LOCKS_EXCLUDED(wait_mutex_) {
    return SendRequest(request, std::chrono::milliseconds(std::chrono::seconds(timeout_seconds)));
  }
  // 2 not a response; 4 not serializable; 7 write failed; 0 sent.
  int SendResponse(KestoMessage* response);

  RequestList& request_list() { return request_list_; }
  OsselServiceHandler& service_handler() { return *service_handler_; }

 private:
  // 0, or 4 when the envelope is empty or cannot be serialized.
  static int Serialize(const KestoMessage& message, std::vector<char>* buffer);
  bool Write(std::span<const char> frame);

  corvane_platform_core::IoHandlerBase* io_handler_;
  RequestList request_list_;
  std::unique_ptr<OsselServiceHandler> service_handler_;
  corvane::LogRateLimit unparsed_log_;
  corvane::LogRateLimit unmatched_log_;
  corvane::LogRateLimit unknown_type_log_;

  pw::sync::Mutex wait_mutex_;
  pw::sync::ConditionVariable response_arrived_;
  pw::sync::Mutex start_mutex_;
  bool io_started_ PW_GUARDED_BY(start_mutex_) = false;
};

}  // namespace norrel_modem::kesto
