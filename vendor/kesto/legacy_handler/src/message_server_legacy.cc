/*
 * Links the legacy IO handler to the service handler. Each received frame is parsed, then
 * indications and requests go to OsselServiceHandler, and responses are matched by token to
 * records in request_list_. SendRequest records its token, writes the frame and blocks on
 * response_arrived_ until the reader thread stores the answer or the deadline passes. The server
 * registers itself as the IO handler's receiver on construction and unregisters on destruction.
 */
#include "corvane_platform/legacy_handler/message_server_legacy.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corvane_platform/legacy_handler/ossel_data_source.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;

namespace {

// One kind of frame the modem can repeat at will, limited as `options` says.
corvane::LogRateLimit FrameErrorLogLimit(const MessageServerLegacyOptions& options) {
  // Each call builds an independent limiter, so a flood of one kind of bad frame cannot use up the
  // log budget of another.
  return corvane::LogRateLimit(options.frame_error_log_interval, options.frame_error_log_lines,
                               options.now);
}

}  // namespace

MessageServerLegacy::MessageServerLegacy(std::string_view name,
                                         corvane_platform_core::IoHandlerBase* io_handler,
                                         MessageServerLegacyOptions options)
    : MessageServerBase(name),
      io_handler_(io_handler),
      // Built here rather than in Start: named requests may come from other threads at any time.
      service_handler_(std::make_unique<OsselServiceHandler>(this, std::move(options.service))),
      unparsed_log_(FrameErrorLogLimit(options)),
      unmatched_log_(FrameErrorLogLimit(options)),
      unknown_type_log_(FrameErrorLogLimit(options)) {
  // Registering as receiver makes the IO handler deliver frames here; TokenGen::Init creates the
  // shared generator before any message needs a token.
  if (io_handler_ != nullptr) io_handler_->receiver = this;
  TokenGen::Init();
}

MessageServerLegacy::~MessageServerLegacy() {
  // Only clears the receiver if it is still this server, so a server that took over the handler
  // keeps its link.
  if (io_handler_ != nullptr && io_handler_->receiver == this) io_handler_->receiver = nullptr;
}

// Start may be called again: the IO handler is started once under start_mutex_, but every call
// discards pending records and registers the trace data source again.
pw::Status MessageServerLegacy::Start() {
  {
    std::lock_guard lock(start_mutex_);
    // The reader thread runs for the life of the handler: it is started once.
    if (!io_started_) {
      if (io_handler_ == nullptr || !io_handler_->Start()) {
        LOG(ERROR) << "Failed to start IO handler";
        return pw::Status::Internal();
      }
      io_started_ = true;
    }
  }
  // The throughput test handler joins here once it exists.
  request_list_.CleanRecord();
  RegisterPerfettoDataSource();
  return pw::OkStatus();
}

// Stopping is not supported; the reader thread runs for the server's whole life.
pw::Status MessageServerLegacy::Stop() { return pw::Status::Unimplemented(); }

void MessageServerLegacy::EndModemSessions(uint64_t sessions_ended) {
  service_handler_->EndTransfersBefore(sessions_ended);
}

pw::Status MessageServerLegacy::ProcessReceivedMessage(pw::ConstByteSpan data) {
  if (data.empty()) return pw::Status::InvalidArgument();
  KestoMessage message(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  if (!message.IsValid()) {
    if (const std::optional<std::string> end = unparsed_log_.DueLineEnd()) {
      LOG(ERROR) << StringPrintf("Refused a legacy frame of %zu bytes that does not parse",
                                 data.size())
                 << *end;
    }
    return pw::Status::Internal();
  }
  switch (message.GetType()) {
    case ossel_message::OSSEL_MESSAGE_TYPE_INDICATION:
      return service_handler_->OnReceiveIndication(&message) == kLegacyOk ? pw::OkStatus()
                                                                          : pw::Status::Internal();
    case ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE: {
      const uint32_t token = message.GetToken();
      // A response with no token, or whose token is not pending, is dropped; for example one
      // arriving after SendRequest timed out and removed its record.
      if (token == kNoToken || !request_list_.UpdateResponseMessage(token, &message)) {
        if (const std::optional<std::string> end = unmatched_log_.DueLineEnd()) {
          LOG(ERROR) << StringPrintf(
                            "Dropped a legacy response with token %u: no request waits for it",
                            token)
                     << *end;
        }
        return pw::Status::Internal();
      }
      // The record holds the response before the waiters wake, so each sees its own.
      std::lock_guard lock(wait_mutex_);
      response_arrived_.notify_all();
      return pw::OkStatus();
    }
    case ossel_message::OSSEL_MESSAGE_TYPE_REQUEST:
      return service_handler_->OnReceiveRequest(&message) == kLegacyOk ? pw::OkStatus()
                                                                       : pw::Status::Internal();
    default:
      if (const std::optional<std::string> end = unknown_type_log_.DueLineEnd()) {
        LOG(ERROR) << StringPrintf("Legacy message of unknown type %d", message.GetType()) << *end;
      }
      return pw::Status::Internal();
  }
}

pw::Status MessageServerLegacy::SendServiceRequest(std::string_view request_name,
                                                   const std::string&) {
  // Handler codes map to statuses: kLegacyOk to Ok, kLegacyUnavailable to Unimplemented, anything
  // else, including 2 for an unknown name, to Internal. The second argument is ignored.
  switch (service_handler_->SendServiceRequest(request_name)) {
    case kLegacyOk:
      return pw::OkStatus();
    case kLegacyUnavailable:
      return pw::Status::Unimplemented();
    default:
      return pw::Status::Internal();
  }
}

int MessageServerLegacy::Serialize(const KestoMessage& message, std::vector<char>* buffer) {
  const int size = message.GetProtobufSerialDataLength();
  if (size < 1) return kLegacySerializeFailed;
  // The buffer is sized to exactly the serialized length before serializing into it.
  buffer->assign(static_cast<size_t>(size), 0);
  return message.SerializeSendMessage(buffer->data(), size) ? kLegacyOk : kLegacySerializeFailed;
}

bool MessageServerLegacy::Write(std::span<const char> frame) {
  return io_handler_ != nullptr && io_handler_->SendData(frame).ok();
}

int MessageServerLegacy::SendRequest(KestoMessage* request, std::chrono::milliseconds timeout) {
  if (request == nullptr || !request->IsRequest() || request->GetToken() == kNoToken) {
    return kLegacyInvalidMessage;
  }
  const uint32_t token = request->GetToken();
  std::vector<char> buffer;
  if (const int code = Serialize(*request, &buffer); code != kLegacyOk) return code;

  // The record is added before the write, so a response arriving immediately finds its token
  // pending; a failed write removes it again.
  request_list_.AddRecord(RequestRecord(token));
  if (!Write(buffer)) {
    request_list_.RemoveRecord(token);
    return kLegacyWriteFailed;
  }

  std::unique_lock lock(wait_mutex_);
  // Only the monotonic clock: a wall-clock step must neither cut the wait short nor stretch it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // If the record vanished before the wait, for example cleared by Start, the request fails at
  // once rather than waiting out the timeout.
  if (!request_list_.IsRecordInList(token)) return kLegacyFailed;
  // The predicate is checked under wait_mutex_ before blocking and after each wake; on success the
  // record, with its response, stays in the list for the caller.
  if (response_arrived_.wait_until(lock, deadline,
                                   [&] { return request_list_.HasResponse(token); })) {
    return kLegacyOk;
  }
  // Nobody will read an answer that comes after this.
  request_list_.RemoveRecord(token);
  return kLegacyTimeout;
}

// Responses are written without waiting; their token is whatever the builder set, usually copied
// from the request.
int MessageServerLegacy::SendResponse(KestoMessage* response) {
  if (response == nullptr || !response->IsResponse()) return kLegacyInvalidMessage;
  std::vector<char> buffer;
  if (const int code = Serialize(*response, &buffer); code != kLegacyOk) return code;
  return Write(buffer) ? kLegacyOk : kLegacyWriteFailed;
}

}  // namespace norrel_modem::kesto
