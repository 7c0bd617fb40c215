#pragma once

// Thread-safety annotations. They document which lock guards what; this host build does not run
// clang's static analysis over them.
#define PW_GUARDED_BY(x)
#define PW_PT_GUARDED_BY(x)
#define PW_ACQUIRED_AFTER(...)
#define PW_ACQUIRED_BEFORE(...)
#define PW_EXCLUSIVE_LOCKS_REQUIRED(...)
#define PW_SHARED_LOCKS_REQUIRED(...)
#define PW_LOCKS_EXCLUDED(...)
#define PW_LOCK_RETURNED(x)
#define PW_LOCKABLE(name)
#define PW_SCOPED_LOCKABLE
#define PW_EXCLUSIVE_LOCK_FUNCTION(...)
#define PW_SHARED_LOCK_FUNCTION(...)
#define PW_UNLOCK_FUNCTION(...)
#define PW_EXCLUSIVE_TRYLOCK_FUNCTION(...)
#define PW_SHARED_TRYLOCK_FUNCTION(...)
#define PW_ASSERT_EXCLUSIVE_LOCK(...)
#define PW_NO_LOCK_SAFETY_ANALYSIS
