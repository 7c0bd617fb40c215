// The modem's debug-policy answer, decoded as the query decodes it and shown as lines.
#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/debug_policy/debug_policy_monitor.h"
#include "pw_rpc/pwpb/serde.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vems::debug_policy::pwpb::QueryStateResponse response{};
  const pw::ConstByteSpan payload(reinterpret_cast<const std::byte*>(data), size);
  if (!pw::rpc::internal::PwpbDecode(payload, response).ok()) return 0;
  const auto lines = vems::debug_policy::ModemDebugPolicy().ParseQueryStateResponse(response);
  if (lines.size() != 10 || response.modem_soc_id.size() > 32) __builtin_trap();
  return 0;
}
