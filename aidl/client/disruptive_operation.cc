/*
 * Sends one disruptive-operation command to the modem as a blocking raw pw_rpc call and turns the
 * answer into a status. The request puts the command in protobuf field 1. The response callback
 * records the call status and reads field 1 as the verdict. A verdict of zero means the command
 * was accepted; any other verdict is used as a pw::Status code.
 */
#include "corvane_platform/aidl/client/disruptive_operation.h"

#include <android-base/logging.h>

#include <array>

#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"
#include "pw_rpc/synchronous_call.h"

namespace norrel_modem::corvane_platform {

pw::Status ApplyDisruptiveOperation(pw::rpc::Client& client, uint32_t channel_id,
                                    DisruptiveOperationCommand command,
                                    std::chrono::milliseconds timeout) {
  LOG(INFO) << "Applying disruptive operation command: " << command
            << " with timeout: " << timeout.count() << " ms";
  // Eleven bytes hold a one-byte tag plus a ten-byte varint, the longest encoding of an int32 (a
  // negative one).
  std::array<std::byte, 11> request{};
  pw::protobuf::MemoryEncoder encoder(request);
  encoder.WriteInt32(1, command).IgnoreError();

  pw::Status call_status;
  pw::Status decode_status;
  uint32_t verdict = 0;
  pw::Status outcome = pw::rpc::RawSynchronousCallFor(
      client, channel_id, kDisruptiveOperationServiceId, kApplyDisruptiveOperationMethodId,
      pw::ConstByteSpan(request.data(), encoder.size()), timeout,
      [&](pw::ConstByteSpan payload, pw::Status status) {
        // The lambda fills locals captured by reference, so the call must have returned before
        // they are read.
        call_status = status;
        pw::protobuf::Decoder decoder(payload);
        while (true) {
          const pw::Status next = decoder.Next();
          if (next.IsOutOfRange()) break;
          if (!next.ok()) {
            decode_status = pw::Status::DataLoss();
            break;
          }
          // Other fields are skipped, and a repeated field 1 leaves its last value.
          if (decoder.FieldNumber() == 1 && !decoder.ReadUint32(&verdict).ok()) {
            decode_status = pw::Status::DataLoss();
            break;
          }
        }
      });
  // Order of precedence: the RPC outcome first (e.g. DEADLINE_EXCEEDED), then the response's own
  // call status, then any decode error.
  if (outcome.ok()) outcome = call_status.ok() ? decode_status : call_status;
  if (!outcome.ok()) {
    LOG(ERROR) << "Disruptive operation failed. Status: " << outcome.str();
    return outcome;
  }
  // A response with no field 1 leaves the verdict at 0 and counts as accepted.
  if (verdict == 0) {
    LOG(INFO) << "Disruptive operation completed successfully.";
    return pw::OkStatus();
  }
  // The modem's code as it sent it, even one outside the status list.
  const pw::Status rejected(static_cast<pw::Status::Code>(verdict));
  LOG(ERROR) << "Disruptive operation rejected by server. Status: " << rejected.str();
  return rejected;
}

}  // namespace norrel_modem::corvane_platform
