#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "corvane_platform/legacy_handler/kesto_message.h"

namespace norrel_modem::kesto {

// One wrapper per payload kind: builds the daemon's requests and responses of that kind, or holds
// a copy of a received one for reading.
class OsselPayloadMessage {
 public:
  virtual ~OsselPayloadMessage();
  OsselPayloadMessage(const OsselPayloadMessage&) = delete;
  OsselPayloadMessage& operator=(const OsselPayloadMessage&) = delete;

  // Null only for a wrapper made from a null message.
  KestoMessage* kesto_message() { return message_.get(); }
  const KestoMessage* kesto_message() const { return message_.get(); }

 protected:
  // A new envelope with a fresh header; a request gets the next token.
  OsselPayloadMessage(PayloadCase id, int type);
  // A response to `request`: as above, carrying the request's token when it has one.
  OsselPayloadMessage(PayloadCase id, int type, const KestoMessage* request);
  // A copy of `message` (none for null).
  explicit OsselPayloadMessage(const KestoMessage* message);

  ossel_message::OsselMessage* envelope() {
    return message_ != nullptr ? message_->message() : nullptr;
  }

  std::unique_ptr<KestoMessage> message_;
};

class OsselModemStatMessage : public OsselPayloadMessage {
 public:
  explicit OsselModemStatMessage(int type)
      : OsselPayloadMessage(ossel_message::OsselMessage::kModemStatMessage, type) {}
  explicit OsselModemStatMessage(const KestoMessage* message) : OsselPayloadMessage(message) {}

  // `v` is sent only when at least 0, `t` only when not 0.
  int FillEnableRequest(const std::string& module, int v, uint32_t t);
  int FillReportRequest();
};

class OsselExtendedLogMessage : public OsselPayloadMessage {
 public:
  explicit OsselExtendedLogMessage(int type)
      : OsselPayloadMessage(ossel_message::OsselMessage::kExtendedLogMessage, type) {}
  explicit OsselExtendedLogMessage(const KestoMessage* message) : OsselPayloadMessage(message) {}

  int FillRequest();
};

class OsselUserspaceLogMessage : public OsselPayloadMessage {
 public:
  explicit OsselUserspaceLogMessage(int type)
      : OsselPayloadMessage(ossel_message::OsselMessage::kUserspaceLogMessage, type) {}
  explicit OsselUserspaceLogMessage(const KestoMessage* message) : OsselPayloadMessage(message) {}

  // An empty name is logged and leaves the request without one.
  int FillEnableRequest(const std::string& name);
};

class OsselPropertyMessage : public OsselPayloadMessage {
 public:
  OsselPropertyMessage(int type, const KestoMessage* request)
      : OsselPayloadMessage(ossel_message::OsselMessage::kPropertyMessage, type, request) {}

  void FillReadResponse(const char* value);
  void FillWriteResponse();
  void SetResult(int result);
};

class OsselFileMessage : public OsselPayloadMessage {
 public:
  OsselFileMessage(int type, const KestoMessage* request)
      : OsselPayloadMessage(ossel_message::OsselMessage::kFileMessage, type, request) {}

  void FillWriteResponse();
  void SetFileMessageResult(ossel_message::FileMessageResult result);
  void FillReadResponse(const char* data, uint32_t length);
  void SetFileReadMessageResult(ossel_message::FileMessageResult result);
  void FillAppendResponse();
  void SetResult(int result);
};

class OsselUecapFileMessage : public OsselPayloadMessage {
 public:
  OsselUecapFileMessage(int type, const KestoMessage* request)
      : OsselPayloadMessage(ossel_message::OsselMessage::kUecapFileMessage, type, request) {}

  void SetUecapFileMessageResult(ossel_message::UecapFileMessageResult result);
  void FillUecapReadResponseData(const char* data, uint32_t length);
  void FillUecapReadResponse(uint32_t offset, bool last);
  void SetResult(int result);
};

class OsselTestMessage : public OsselPayloadMessage {
 public:
  explicit OsselTestMessage(int type)
      : OsselPayloadMessage(ossel_message::OsselMessage::kModemTestMessage, type) {}
  explicit OsselTestMessage(const KestoMessage* message) : OsselPayloadMessage(message) {}

  // Fields in order: a, b, c, e, d (the order the throughput test passes them in).
  int FillTputTestRequest(bool a, bool b, int c, int d, int e);
};

}  // namespace norrel_modem::kesto
