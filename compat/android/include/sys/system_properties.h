#pragma once

// System properties (bionic). On this host they live in a file store below the filesystem root,
// "$CORVANE_ROOT/dev/__properties__/<name>", one file per property, shared by every process that
// uses the same root. Values are at most PROP_VALUE_MAX - 1 bytes; "ro." properties can be set
// only once. Every call is thread-safe and may run during static initialisation.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The longest value, terminating NUL included.
#define PROP_VALUE_MAX 92
// Historic name limit; longer names are accepted here as on current devices.
#define PROP_NAME_MAX 32

typedef struct prop_info prop_info;

// The property of this name, or NULL when it has never been set. The pointer stays valid for the
// life of the process and always reads the current value.
const prop_info* __system_property_find(const char* name);

// Calls callback with the property's name, current value and a serial that changes with every
// write. The value pointer is valid only during the call.
void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie);

// Copies the value (at most PROP_VALUE_MAX bytes with the NUL) into value and returns its length;
// 0 and an empty string when the property is not set.
int __system_property_get(const char* name, char* value);

// Sets the property; 0 on success, -1 when refused: an invalid name, a value longer than
// PROP_VALUE_MAX - 1 bytes, a "ro." property that is already set, or a failing store.
int __system_property_set(const char* name, const char* value);

#ifdef __cplusplus
}
#endif
