// The service manager: a registry of named binders shared by every process, simulated ones in this
// program and real ones on this host (through sockets below the root).
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers the binder under the instance name; a later registration of the same name replaces
// it, and the registrations of a process go with it when it dies. Returns EX_NONE, or
// EX_ILLEGAL_ARGUMENT for a null binder, or a name that is empty, longer than 127 characters or
// has characters other than letters, digits and "_-./"; EX_SECURITY when another user's live
// registration holds the name, EX_ILLEGAL_STATE when the registry below the root cannot be written.
binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// The registered binder (a new strong reference) as the calling process sees it, or null.
AIBinder* AServiceManager_checkService(const char* instance);
// Same as AServiceManager_checkService.
AIBinder* AServiceManager_getService(const char* instance);
// Blocks until the instance is registered.
AIBinder* AServiceManager_waitForService(const char* instance);

#ifdef __cplusplus
}  // extern "C"
#endif
