#pragma once

#include <cstddef>

#include "pw_span/span.h"

namespace pw {

using ByteSpan = span<std::byte>;
using ConstByteSpan = span<const std::byte>;

}  // namespace pw
