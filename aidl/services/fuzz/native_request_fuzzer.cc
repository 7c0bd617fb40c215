// Request decoding of the native services: the vendor property and radio file requests' string
// fields, the disruptive operation's command, and the radio file path check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvane_platform/aidl/native/disruptive_operation_service.h"
#include "corvane_platform/aidl/native/fs_operation.h"
#include "corvane_platform/aidl/native/request_fields.h"
#include "corvane_platform/aidl/native/vendor_access.h"

namespace native = norrel_modem::corvane_platform::native;
namespace fs_operation = norrel_modem::corvane_platform::fs_operation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pw::ConstByteSpan request(reinterpret_cast<const std::byte*>(data), size);
  for (uint32_t field : {1u, 2u}) {
    auto text = native::FindLastString(request, field);
    if (text.ok()) {
      if (text->find('\0') != std::string_view::npos) std::abort();
      norrel_modem::corvane_platform::vendor_access::IsVendorProperty(*text);
      // A path that passes the check never leaves the root.
      static const std::filesystem::path root = std::filesystem::temp_directory_path();
      std::filesystem::path resolved;
      if (fs_operation::IsSafeSubpath(root, std::string(*text), resolved)) {
        const std::string r = resolved.string();
        if (r != root.string() && !r.starts_with(root.string() + "/")) std::abort();
      }
    }
  }
  norrel_modem::corvane_platform::disruptive_operation::DecodeDisruptiveOperationRequest(request)
      .IgnoreError();
  return 0;
}
