// The three request decoders of the file operation service over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/file_operation/file_operation_messages.h"

// Feeds the same bytes to all three decoders. A successful decode that leaves data or file_name
// longer than its bound would mean a bounded container overflowed, and the fuzzer traps. The read
// decode runs only to catch crashes, and its status is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vems::file_operation;
  const pw::ConstByteSpan bytes(reinterpret_cast<const std::byte*>(data), size);
  WriteRequest write;
  if (DecodeWriteRequest(bytes, write).ok() &&
      (write.data.size() > kMaxDataSize || write.file_name.size() > kMaxFileNameSize)) {
    __builtin_trap();
  }
  AppendRequest append;
  if (DecodeAppendRequest(bytes, append).ok() &&
      (append.data.size() > kMaxDataSize || append.file_name.size() > kMaxFileNameSize)) {
    __builtin_trap();
  }
  ReadRequest read;
  DecodeReadRequest(bytes, read).IgnoreError();
  return 0;
}
