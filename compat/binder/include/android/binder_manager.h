// The service manager: a registry of named binders shared by every process.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Registers the binder under the instance name; a later registration of the same name replaces
// it, and the registrations of a process go with it when it dies. Returns EX_NONE, or
// EX_ILLEGAL_ARGUMENT for a null binder, or a name that is empty, longer than 127 characters or
// has characters other than letters, digits and "_-./".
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
