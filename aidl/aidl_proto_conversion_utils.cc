/*
 * Decodes the binder service's request envelopes and encodes its response envelopes with
 * pw_protobuf. ParseAidlRequest makes two passes over the same bytes with one decoder. The first
 * pass collects every route-id field. After a Reset, the second pass collects every payload field.
 * In both passes the last occurrence wins, and the payload is cut to kMaxAidlPayloadSize.
 * ToEncodedBytesVector writes both fields into a buffer sized for the largest possible headers,
 * and PopulateAidlResponseBuffer copies that result into the binder's uint8_t vector.
 */
#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"

#include <android-base/logging.h>

#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"
#include "pw_status/try.h"

namespace norrel_modem::corvane_platform {
namespace {

using Fields = pwpb::CorvaneResponse::Fields;

// Moves the decoder to the next occurrence of `field`: NOT_FOUND when none is left, DATA_LOSS
// when the bytes before it are malformed.
pw::Status FindNext(pw::protobuf::Decoder& decoder, Fields field) {
  while (true) {
    pw::Status status = decoder.Next();
    // Next reports OUT_OF_RANGE once the decoder has passed the last field, so running off the end
    // means no further occurrence.
    if (status.IsOutOfRange()) return pw::Status::NotFound();
    // Any other decoder error, such as DATA_LOSS for malformed bytes, is passed to the caller.
    PW_TRY(status);
    if (decoder.FieldNumber() == static_cast<uint32_t>(field)) return pw::OkStatus();
  }
}

// Header room of the response envelope: tag and ten-byte varint, tag and five-byte length.
constexpr size_t kResponseOverhead = 17;

}  // namespace

pw::Result<ParsedAidlRequest> ParseAidlRequest(const std::vector<uint8_t>& request) {
  const pw::ConstByteSpan bytes = pw::as_bytes(pw::span(request.data(), request.size()));
  ParsedAidlRequest parsed;

  pw::protobuf::Decoder decoder(bytes);
  // A request with no route-id field at all fails here with NOT_FOUND.
  PW_TRY(FindNext(decoder, Fields::kRouteId));
  PW_TRY(decoder.ReadUint32(&parsed.route_id));
  // This pass scans to the end, so a later route id overwrites an earlier one: fields 1:5 then 1:7
  // leave route_id 7, and malformed bytes anywhere fail the whole parse.
  while (true) {
    pw::Status status = FindNext(decoder, Fields::kRouteId);
    if (status.IsNotFound()) break;
    PW_TRY(status);
    PW_TRY(decoder.ReadUint32(&parsed.route_id));
  }

  // The route-id pass consumed every byte, so the decoder is rewound before the payload is looked
  // for.
  decoder.Reset(bytes);
  pw::ConstByteSpan payload;
  pw::Status status = FindNext(decoder, Fields::kPayload);
  if (status.ok()) status = decoder.ReadBytes(&payload);
  // A missing or unreadable payload is not an error: the request is returned with its route id and
  // an empty payload.
  if (!status.ok()) {
    LOG(INFO) << "Empty request payload received";
    return parsed;
  }
  while (true) {
    status = FindNext(decoder, Fields::kPayload);
    if (status.IsNotFound()) break;
    if (status.ok()) status = decoder.ReadBytes(&payload);
    // parsed.payload is still empty here, so a bad later payload field also discards any earlier
    // one that read cleanly.
    if (!status.ok()) {
      LOG(INFO) << "Empty request payload received";
      return parsed;
    }
  }
  // A 40000-byte payload keeps its first 32767 bytes.
  const size_t kept = std::min(payload.size(), kMaxAidlPayloadSize);
  parsed.payload.assign(payload.begin(), payload.begin() + kept);
  return parsed;
}

pw::Result<std::vector<std::byte>> ToEncodedBytesVector(int route_id, pw::ConstByteSpan bytes) {
  // Negative route ids encode as ten-byte varints, so the overhead covers the worst case: a 3-byte
  // payload gets a 20-byte buffer.
  std::vector<std::byte> buffer(bytes.size() + kResponseOverhead);
  pw::protobuf::MemoryEncoder encoder(buffer);
  encoder.WriteInt32(static_cast<uint32_t>(Fields::kRouteId), route_id).IgnoreError();
  encoder.WriteBytes(static_cast<uint32_t>(Fields::kPayload), bytes).IgnoreError();
  // Each write's error is ignored where it happens; the encoder keeps the failure, and it is
  // returned here.
  PW_TRY(encoder.status());
  // Shrinks the buffer to the bytes actually written, dropping unused header room.
  buffer.resize(encoder.size());
  return buffer;
}

namespace internal {

pw::Status PopulateAidlResponseBuffer(std::vector<uint8_t>* response, int route_id,
                                      pw::ConstByteSpan bytes) {
  PW_TRY_ASSIGN(const std::vector<std::byte> encoded, ToEncodedBytesVector(route_id, bytes));
  const auto* data = reinterpret_cast<const uint8_t*>(encoded.data());
  response->assign(data, data + encoded.size());
  return pw::OkStatus();
}

}  // namespace internal
}  // namespace norrel_modem::corvane_platform
