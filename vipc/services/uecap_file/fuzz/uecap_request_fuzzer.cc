// The Read request as the modem sends it.
#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/uecap_file/uecap_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vems::uecap_file::UecapFileRequest request;
  const pw::Status status = vems::uecap_file::DecodeUecapFileRequest(
      pw::ConstByteSpan(reinterpret_cast<const std::byte*>(data), size), request);
  if (status.ok() && (request.file_name.size() > vems::uecap_file::kMaxUecapFileNameSize ||
                      request.payload.size() > vems::uecap_file::kMaxUecapPayloadSize)) {
    __builtin_trap();
  }
  return 0;
}
