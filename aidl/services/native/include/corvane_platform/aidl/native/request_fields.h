#pragma once

#include <cstdint>
#include <string_view>

#include "pw_bytes/span.h"
#include "pw_protobuf/decoder.h"
#include "pw_result/result.h"
#include "pw_status/status.h"

namespace norrel_modem::corvane_platform::native {

// The last occurrence of a string field in a request, searching the whole message. NOT_FOUND
// when it is absent; DATA_LOSS when the message is malformed or the field has another wire type;
// INVALID_ARGUMENT when the text holds a NUL, which the platform's C-string calls would cut short
// and so act on another name or path than the one checked.
inline pw::Result<std::string_view> FindLastString(pw::ConstByteSpan message,
                                                   uint32_t field_number) {
  pw::protobuf::Decoder decoder(message);
  std::string_view found;
  bool present = false;
  while (true) {
    const pw::Status status = decoder.Next();
    if (status.IsOutOfRange()) break;
    if (!status.ok()) return pw::Status::DataLoss();
    if (decoder.FieldNumber() != field_number) continue;
    if (!decoder.ReadString(&found).ok()) return pw::Status::DataLoss();
    present = true;
  }
  if (!present) return pw::Status::NotFound();
  if (found.find('\0') != std::string_view::npos) return pw::Status::InvalidArgument();
  return found;
}

}  // namespace norrel_modem::corvane_platform::native
