// Stability levels of local binders.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Marks a local binder as part of a stable (VINTF) interface. Proxies are left as they are: the
// stability belongs to the object.
void AIBinder_markVintfStability(AIBinder* binder);
void AIBinder_markVendorStability(AIBinder* binder);
void AIBinder_markSystemStability(AIBinder* binder);
void AIBinder_markCompilationUnitStability(AIBinder* binder);

#ifdef __cplusplus
}  // extern "C"
#endif
