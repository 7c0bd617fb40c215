// Modem log lines read in place, against protobuf's parser of the same message: both accept the
// same bytes and read the same level and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "vipc/services/userspace_log/proto/userspace_log.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vems::vipc::UserspaceLogIndication parsed;
  const bool parsed_ok = parsed.ParseFromArray(data, static_cast<int>(size));
  uint32_t level = 0;
  pw::ConstByteSpan log;
  const bool decoded_ok = vems::vipc::DecodeUserspaceLogIndication(
      pw::ConstByteSpan(reinterpret_cast<const std::byte*>(data), size), level, log);
  if (parsed_ok != decoded_ok) {
    std::abort();
  }
  if (parsed_ok &&
      (parsed.level() != level ||
       parsed.log() != std::string_view(reinterpret_cast<const char*>(log.data()), log.size()))) {
    std::abort();
  }
  return 0;
}
