#pragma once

// C++ access to the system properties (see <sys/system_properties.h> for the store).

#include <limits>
#include <string>

namespace android {
namespace base {

// The property's value, or default_value when it is unset or empty.
std::string GetProperty(const std::string& key, const std::string& default_value);

// "1", "y", "yes", "on", "true" are true; "0", "n", "no", "off", "false" are false; anything
// else, and an unset property, gives default_value.
bool GetBoolProperty(const std::string& key, bool default_value);

// The value parsed as an integer (decimal or 0x hexadecimal) within [min, max], or
// default_value when unset, malformed or out of range.
template <typename T>
T GetIntProperty(const std::string& key, T default_value, T min = std::numeric_limits<T>::min(),
                 T max = std::numeric_limits<T>::max());
template <typename T>
T GetUintProperty(const std::string& key, T default_value, T max = std::numeric_limits<T>::max());

// True when the store took the value.
bool SetProperty(const std::string& key, const std::string& value);

}  // namespace base
}  // namespace android
