#pragma once

#include <string_view>

namespace corvane::testing {

// Puts a property in the store below CORVANE_ROOT as the platform's init does: any name, whatever
// the permissions that decide the daemon's own sets, replacing a value already there. Readers see
// the old value or the new one, never a part. False when the name cannot be a store file or the
// store cannot be written.
bool WriteStoreProperty(std::string_view name, std::string_view value);

}  // namespace corvane::testing
