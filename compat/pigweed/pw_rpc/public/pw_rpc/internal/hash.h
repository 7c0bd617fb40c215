#pragma once

#include <cstdint>
#include <string_view>

#include "pw_tokenizer/hash.h"

namespace pw::rpc::internal {

// The id pw_rpc gives a name (the bare method name, or the full service name): the same 65599
// hash that tokenizes strings, with no length limit.
constexpr uint32_t Hash(std::string_view string) { return tokenizer::Hash(string); }

}  // namespace pw::rpc::internal
