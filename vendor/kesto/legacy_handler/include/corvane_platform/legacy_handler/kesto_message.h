#pragma once

#include <cstdint>
#include <memory>

#include "corvane_platform/legacy_handler/token_gen.h"
#include "legacy_handler/proto/ossel_message.pb.h"

namespace norrel_modem::kesto {

// Result codes of the legacy path (sending, serving, named requests).
inline constexpr int kLegacyOk = 0;
inline constexpr int kLegacyUnsupported = 1;
inline constexpr int kLegacyInvalidMessage = 2;
inline constexpr int kLegacyModemNotOnline = 3;
inline constexpr int kLegacySerializeFailed = 4;
inline constexpr int kLegacyTimeout = 5;
inline constexpr int kLegacyWriteFailed = 7;
inline constexpr int kLegacyFailed = 8;
inline constexpr int kLegacyResponseFailed = 9;
// A named request whose module is not part of this build.
inline constexpr int kLegacyUnavailable = 10;

// Header values as read when the field is absent.
inline constexpr int kNoType = 0;
inline constexpr int kNoResult = ossel_message::OSSEL_RESULT_UNKNOWN;

using PayloadCase = ossel_message::OsselMessage::PayloadCase;

// One legacy envelope: parsed from a received frame or built by the daemon.
class KestoMessage {
 public:
  // An empty envelope taking tokens from the process-wide generator.
  KestoMessage();
  // An empty envelope taking tokens from `token_gen` (may be null: requests then get none).
  explicit KestoMessage(TokenGen* token_gen);
  // Parsed from a frame. A frame that does not parse leaves an empty envelope and IsValid false,
  // so nothing half-parsed is ever served.
  KestoMessage(const char* data, int length);
  virtual ~KestoMessage();

  KestoMessage(const KestoMessage&) = delete;
  KestoMessage& operator=(const KestoMessage&) = delete;

  virtual std::unique_ptr<KestoMessage> Clone() const;

  bool IsValid() const { return valid_; }

  uint32_t GetToken() const;
  int GetType() const;
  // The header's message id: the payload case the sender announced (0 when absent).
  int GetMessageId() const;
  int GetResult() const;
  int GetFileOperationId() const;
  int GetUecapFileOperationId() const;

  bool IsRequest() const { return GetType() == ossel_message::OSSEL_MESSAGE_TYPE_REQUEST; }
  bool IsResponse() const { return GetType() == ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE; }
  bool IsIndication() const { return GetType() == ossel_message::OSSEL_MESSAGE_TYPE_INDICATION; }

  // Sets message id and type; a request also gets the next token.
  bool InitialHeader(PayloadCase id, int type);
  void SetToken(uint32_t token);
  void SetResult(int result);

  // The serialized size; 0 (logged) without an envelope.
  int GetProtobufSerialDataLength() const;
  bool SerializeSendMessage(char* buffer, int size) const;

  ossel_message::OsselMessage* message() { return message_.get(); }
  const ossel_message::OsselMessage* message() const { return message_.get(); }

 private:
  std::unique_ptr<ossel_message::OsselMessage> message_;
  TokenGen* token_gen_;
  bool valid_ = true;
};

}  // namespace norrel_modem::kesto
