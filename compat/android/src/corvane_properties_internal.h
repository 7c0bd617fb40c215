#pragma once

#include <stdint.h>
#include <sys/system_properties.h>

#include <string_view>

namespace android::properties_internal {

enum class ReadResult { kFound, kNotFound, kError };

// Letters, digits and "_.-@:", no leading or trailing '.', no "..", at most NAME_MAX bytes: a
// name can never leave the store directory.
bool IsLegalPropertyName(std::string_view name);

// Reads at most PROP_VALUE_MAX - 1 bytes into value (always NUL-terminated, empty unless found).
ReadResult ReadProperty(std::string_view name, char value[PROP_VALUE_MAX], uint32_t* serial);

enum class SetPermission { kAllowed, kOnce, kRefused };

// What a vendor daemon may set: names below "vendor." and "persist.vendor." at will, below
// "ro.vendor." once; every other name ("ro.boot.", "persist.sys.", "ctl.", ...) is the platform's.
SetPermission PermissionToSet(std::string_view name);

// 0 on success, -1 when refused.
int WriteProperty(std::string_view name, std::string_view value);

}  // namespace android::properties_internal
