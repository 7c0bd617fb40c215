// The modem's configuration-version answer, decoded into the fixed structure as the query does.
#include <pb_decode.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "corvane_platform/vipc/services/mcf_server/mcf_rpc_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoResponse response =
      vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoResponse_init_zero;
  pb_istream_t stream = pb_istream_from_buffer(data, size);
  if (!pb_decode(&stream, vems_mcf_rpc_proto_QueryCustomRawOtaVerInfoResponse_fields, &response)) {
    return 0;
  }
  if (response.entries_count > 5) __builtin_trap();
  for (pb_size_t i = 0; i < response.entries_count; ++i) {
    const auto& entry = response.entries[i];
    // Every text is terminated inside its array.
    if (strnlen(entry.category, sizeof(entry.category)) == sizeof(entry.category) ||
        strnlen(entry.version, sizeof(entry.version)) == sizeof(entry.version) ||
        strnlen(entry.date, sizeof(entry.date)) == sizeof(entry.date)) {
      __builtin_trap();
    }
  }
  return 0;
}
