#pragma once

// cutils property calls over the system property store (<sys/system_properties.h>).

#include <stdbool.h>
#include <stdint.h>
#include <sys/system_properties.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX PROP_NAME_MAX
#define PROPERTY_VALUE_MAX PROP_VALUE_MAX

// Copies the property's value into value (PROPERTY_VALUE_MAX bytes) and returns its length. When
// the property is unset or empty, copies default_value instead (cut to PROPERTY_VALUE_MAX - 1
// bytes) and returns its length, or returns 0 with an empty value when default_value is NULL.
int property_get(const char* key, char* value, const char* default_value);

// 0 on success, negative when the store refuses (see __system_property_set).
int property_set(const char* key, const char* value);

// "1", "y", "yes", "on", "true" are true; "0", "n", "no", "off", "false" are false; anything
// else gives default_value.
int8_t property_get_bool(const char* key, int8_t default_value);
// The value as a decimal, hexadecimal (0x) or octal (0) integer, or default_value when it does
// not parse or does not fit.
int64_t property_get_int64(const char* key, int64_t default_value);
int32_t property_get_int32(const char* key, int32_t default_value);

#ifdef __cplusplus
}
#endif
