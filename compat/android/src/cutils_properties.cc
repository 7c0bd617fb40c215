#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "corvane_properties_internal.h"
#include "cutils/properties.h"

using android::properties_internal::ReadProperty;
using android::properties_internal::ReadResult;

extern "C" {

int property_get(const char* key, char* value, const char* default_value) {
  if (value == nullptr) return -1;
  value[0] = '\0';
  if (key == nullptr) return -1;
  // A store that cannot be read is an error, not an unset property.
  if (ReadProperty(key, value, nullptr) == ReadResult::kError) return -1;
  size_t len = strlen(value);
  if (len > 0) return static_cast<int>(len);
  if (default_value == nullptr) return 0;
  len = strnlen(default_value, PROPERTY_VALUE_MAX - 1);
  memcpy(value, default_value, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

int property_set(const char* key, const char* value) {
  return __system_property_set(key, value != nullptr ? value : "");
}

int8_t property_get_bool(const char* key, int8_t default_value) {
  char value[PROPERTY_VALUE_MAX];
  if (property_get(key, value, nullptr) <= 0) return default_value;
  for (const char* yes : {"1", "y", "yes", "on", "true"}) {
    if (strcmp(value, yes) == 0) return 1;
  }
  for (const char* no : {"0", "n", "no", "off", "false"}) {
    if (strcmp(value, no) == 0) return 0;
  }
  return default_value;
}

int64_t property_get_int64(const char* key, int64_t default_value) {
  char value[PROPERTY_VALUE_MAX];
  if (property_get(key, value, nullptr) <= 0) return default_value;
  char* end = nullptr;
  errno = 0;
  long long parsed = strtoll(value, &end, 0);
  if (errno != 0 || end == value || *end != '\0') return default_value;
  return parsed;
}

int32_t property_get_int32(const char* key, int32_t default_value) {
  int64_t parsed = property_get_int64(key, default_value);
  if (parsed < INT32_MIN || parsed > INT32_MAX) return default_value;
  return static_cast<int32_t>(parsed);
}

}  // extern "C"
