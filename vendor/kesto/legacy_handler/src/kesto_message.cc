/*
 * Wraps one protobuf envelope of the legacy link, from parsing a received frame through reading
 * its header to stamping and serializing an outgoing one. Header getters map absent fields to
 * sentinels such as kNoToken, so callers never read a stale default. Request tokens come from the
 * shared TokenGen counter, which a clone keeps pointing at.
 */
#include "corvane_platform/legacy_handler/kesto_message.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include <chrono>
#include <optional>
#include <string>

#include "corvane/rate_limit.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;
using ossel_message::OsselMessage;

// Every message built with no generator given draws request tokens from the one process-wide
// counter, created here on first use.
KestoMessage::KestoMessage() : KestoMessage(TokenGen::Init()) {}

KestoMessage::KestoMessage(TokenGen* token_gen)
    : message_(std::make_unique<OsselMessage>()), token_gen_(token_gen) {}

KestoMessage::KestoMessage(const char* data, int length) : KestoMessage() {
  if (data == nullptr || length < 1) {
    valid_ = false;
    return;
  }
  // On a failed parse the envelope is cleared, so every getter then reports its sentinel rather
  // than half-read fields.
  if (!message_->ParseFromArray(data, length)) {
    // The modem can send such frames as fast as it likes.
    static pw::NoDestructor<corvane::LogRateLimit> log_limit(std::chrono::seconds(1), 5);
    // The limiter is static, so all parses share it and a flood of bad frames yields only a few
    // log lines.
    if (const std::optional<std::string> end = log_limit->DueLineEnd()) {
      LOG(ERROR) << "ParseFromArray failed" << *end;
    }
    // What was parsed before the fault is not to be trusted.
    message_->Clear();
    valid_ = false;
  }
}

KestoMessage::~KestoMessage() = default;

// The clone keeps the validity flag and generator, so an invalid message stays invalid when
// copied.
std::unique_ptr<KestoMessage> KestoMessage::Clone() const {
  auto copy = std::make_unique<KestoMessage>(token_gen_);
  copy->message_->CopyFrom(*message_);
  copy->valid_ = valid_;
  return copy;
}

uint32_t KestoMessage::GetToken() const {
  return message_->has_token() ? message_->token() : kNoToken;
}

int KestoMessage::GetType() const { return message_->has_type() ? message_->type() : kNoType; }

int KestoMessage::GetMessageId() const {
  return message_->has_message_id() ? message_->message_id() : OsselMessage::PAYLOAD_NOT_SET;
}

int KestoMessage::GetResult() const {
  return message_->has_result() ? message_->result() : kNoResult;
}

int KestoMessage::GetFileOperationId() const {
  return message_->has_file_message() ? message_->file_message().file_operation_case() : 0;
}

int KestoMessage::GetUecapFileOperationId() const {
  return message_->has_uecap_file_message()
             ? message_->uecap_file_message().uecap_file_operation_case()
             : 0;
}

// Only requests get a fresh token; responses and indications carry none unless SetToken adds one.
// It always returns true.
bool KestoMessage::InitialHeader(PayloadCase id, int type) {
  message_->set_message_id(id);
  message_->set_type(static_cast<ossel_message::OsselMessageType>(type));
  if (type == ossel_message::OSSEL_MESSAGE_TYPE_REQUEST && token_gen_ != nullptr) {
    message_->set_token(token_gen_->GetNext());
  }
  return true;
}

void KestoMessage::SetToken(uint32_t token) { message_->set_token(token); }

void KestoMessage::SetResult(int result) {
  message_->set_result(static_cast<ossel_message::OsselResult>(result));
}

// An empty envelope serializes to 0 bytes and is reported as 0, which callers treat as failure
// like an oversized one.
int KestoMessage::GetProtobufSerialDataLength() const {
  const size_t size = message_->ByteSizeLong();
  if (size < 1 || size > static_cast<size_t>(INT32_MAX)) {
    LOG(ERROR) << StringPrintf("Protobuf length is invalid %zu", size);
    return 0;
  }
  return static_cast<int>(size);
}

// The buffer must hold at least the serialized length, or SerializeToArray fails and false is
// returned.
bool KestoMessage::SerializeSendMessage(char* buffer, int size) const {
  if (buffer == nullptr || size < 1 || !message_->SerializeToArray(buffer, size)) {
    LOG(ERROR) << "SerializeToArray failed!";
    return false;
  }
  return true;
}

}  // namespace norrel_modem::kesto
