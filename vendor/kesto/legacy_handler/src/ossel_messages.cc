/*
 * Builders that each own a KestoMessage and fill one payload of its envelope. A builder starts
 * from a fresh header, from a fresh header that takes a request's token for a response, or from a
 * clone of an existing message. Request fills return kLegacy codes so senders can stop early;
 * response fills return nothing and do nothing when no envelope is there. Result setters write
 * either the header result or a result inside the payload.
 */
#include "corvane_platform/legacy_handler/ossel_messages.h"

#include <android-base/logging.h>

#include <cstring>

namespace norrel_modem::kesto {
namespace {

constexpr char kInvalid[] = "kesto_message is invalid";

}  // namespace

// For request types InitialHeader draws a fresh token from the shared generator.
OsselPayloadMessage::OsselPayloadMessage(PayloadCase id, int type)
    : message_(std::make_unique<KestoMessage>()) {
  message_->InitialHeader(id, type);
}

OsselPayloadMessage::OsselPayloadMessage(PayloadCase id, int type, const KestoMessage* request)
    : OsselPayloadMessage(id, type) {
  // Copying the request's token lets the modem match this answer; a request without a token leaves
  // the header's own token in place.
  if (request != nullptr && request->GetToken() != kNoToken) {
    message_->SetToken(request->GetToken());
  }
}

// With a null message the builder holds no KestoMessage; the SetResult methods check for that
// before use.
OsselPayloadMessage::OsselPayloadMessage(const KestoMessage* message)
    : message_(message != nullptr ? message->Clone() : nullptr) {}

OsselPayloadMessage::~OsselPayloadMessage() = default;

int OsselModemStatMessage::FillEnableRequest(const std::string& module, int v, uint32_t t) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) {
    LOG(ERROR) << kInvalid;
    return kLegacyFailed;
  }
  // The enable submessage is created before the module check, so an empty module still leaves it
  // in the envelope when kLegacyInvalidMessage is returned.
  auto* request = envelope->mutable_modem_stat_message()->mutable_modem_stat_enable_request();
  if (module.empty()) {
    LOG(ERROR) << "Input module is empty";
    return kLegacyInvalidMessage;
  }
  request->set_module_name(module);
  // A negative v and a zero t leave their fields unset, matching ModemStatConfigEntry's defaults:
  // {"x", -1, 0} sends only the module name.
  if (v >= 0) request->set_verbose_level(v);
  if (t != 0) request->set_timer(t);
  return kLegacyOk;
}

int OsselModemStatMessage::FillReportRequest() {
  auto* envelope = this->envelope();
  if (envelope == nullptr) {
    LOG(ERROR) << kInvalid;
    return kLegacyFailed;
  }
  // Calling the mutable accessor alone creates the empty submessage, which marks the kind of
  // request.
  envelope->mutable_modem_stat_message()->mutable_modem_stat_report_request();
  return kLegacyOk;
}

int OsselExtendedLogMessage::FillRequest() {
  auto* envelope = this->envelope();
  if (envelope == nullptr) {
    LOG(ERROR) << kInvalid;
    return kLegacyFailed;
  }
  envelope->mutable_extended_log_message()->mutable_extended_log_request();
  return kLegacyOk;
}

int OsselUserspaceLogMessage::FillEnableRequest(const std::string& name) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) {
    LOG(ERROR) << kInvalid;
    return kLegacyFailed;
  }
  auto* request = envelope->mutable_userspace_log_message()->mutable_userspace_log_enable_request();
  if (name.empty()) {
    LOG(ERROR) << "Input name is empty";
    return kLegacyInvalidMessage;
  }
  request->set_file_name(name);
  return kLegacyOk;
}

void OsselPropertyMessage::FillReadResponse(const char* value) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  // A null value is sent as an empty string.
  envelope->mutable_property_message()->mutable_property_read_response()->set_value(
      value != nullptr ? value : "");
}

void OsselPropertyMessage::FillWriteResponse() {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  envelope->mutable_property_message()->mutable_property_write_response();
}

void OsselPropertyMessage::SetResult(int result) {
  if (message_ != nullptr) message_->SetResult(result);
}

void OsselFileMessage::FillWriteResponse() {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  envelope->mutable_file_message()->mutable_file_write_response();
}

void OsselFileMessage::SetFileMessageResult(ossel_message::FileMessageResult result) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  // Creates the write response if no fill has run yet, so the result can be set alone.
  envelope->mutable_file_message()->mutable_file_write_response()->set_result(result);
}

void OsselFileMessage::FillReadResponse(const char* data, uint32_t length) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  auto* response = envelope->mutable_file_message()->mutable_file_read_response();
  // Copies exactly length bytes from data; a null pointer sends empty data whatever the length.
  response->set_data(data != nullptr ? std::string(data, length) : std::string());
}

void OsselFileMessage::SetFileReadMessageResult(ossel_message::FileMessageResult result) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  envelope->mutable_file_message()->mutable_file_read_response()->set_result(result);
}

void OsselFileMessage::FillAppendResponse() {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  envelope->mutable_file_message()->mutable_file_append_response();
}

void OsselFileMessage::SetResult(int result) {
  if (message_ != nullptr) message_->SetResult(result);
}

void OsselUecapFileMessage::SetUecapFileMessageResult(
    ossel_message::UecapFileMessageResult result) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  envelope->mutable_uecap_file_message()->mutable_uecap_file_read_response()->set_result(result);
}

void OsselUecapFileMessage::FillUecapReadResponseData(const char* data, uint32_t length) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  envelope->mutable_uecap_file_message()->mutable_uecap_file_read_response()->set_data(
      data != nullptr ? std::string(data, length) : std::string());
}

// Offset and last-block flag tell the modem where this block of a multi-block UE-capability read
// sits.
void OsselUecapFileMessage::FillUecapReadResponse(uint32_t offset, bool last) {
  auto* envelope = this->envelope();
  if (envelope == nullptr) return;
  auto* response = envelope->mutable_uecap_file_message()->mutable_uecap_file_read_response();
  response->set_offset(offset);
  response->set_last_block(last);
}

void OsselUecapFileMessage::SetResult(int result) {
  if (message_ != nullptr) message_->SetResult(result);
}

int OsselTestMessage::FillTputTestRequest(bool a, bool b, int c, int d, int e) {
  auto* envelope = this->envelope();
  // Unlike the other request fills, a missing envelope returns kLegacyInvalidMessage, not
  // kLegacyFailed.
  if (envelope == nullptr) return kLegacyInvalidMessage;
  auto* request = envelope->mutable_modem_test_message()->mutable_modem_test_tput_request();
  request->set_downlink(a);
  request->set_end(b);
  request->set_param1(c);
  request->set_param2(e);
  request->set_param3(d);
  return kLegacyOk;
}

}  // namespace norrel_modem::kesto
