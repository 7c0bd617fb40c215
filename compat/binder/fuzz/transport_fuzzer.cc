// Frames a peer process may send: decoding never reads past the input, and whatever decodes
// encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < binder_wire::kHeaderBytes) return 0;
  binder_wire::Type type;
  std::optional<uint32_t> body_size = binder_wire::DecodeHeader(data, &type);
  if (!body_size) return 0;
  // The body is what follows the header, whatever size the header claims.
  std::vector<uint8_t> body(data + binder_wire::kHeaderBytes, data + size);
  std::optional<binder_wire::Message> message =
      binder_wire::DecodeBody(type, body.data(), body.size());
  if (!message) return 0;
  std::vector<uint8_t> again = binder_wire::Encode(*message);
  if (again.size() != body.size() + binder_wire::kHeaderBytes ||
      !std::equal(body.begin(), body.end(), again.begin() + binder_wire::kHeaderBytes)) {
    std::abort();
  }
  return 0;
}
