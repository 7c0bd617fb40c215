#pragma once

// Thread-safety annotations. Under clang they are the compiler's thread-safety attributes, so a
// build with -Wthread-safety checks that every guarded member is touched only with its lock held;
// other compilers ignore them.

#if defined(__clang__)
#define PW_THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define PW_THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

#define PW_GUARDED_BY(x) PW_THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))
#define PW_PT_GUARDED_BY(x) PW_THREAD_ANNOTATION_ATTRIBUTE__(pt_guarded_by(x))
#define PW_ACQUIRED_AFTER(...) PW_THREAD_ANNOTATION_ATTRIBUTE__(acquired_after(__VA_ARGS__))
#define PW_ACQUIRED_BEFORE(...) PW_THREAD_ANNOTATION_ATTRIBUTE__(acquired_before(__VA_ARGS__))
#define PW_EXCLUSIVE_LOCKS_REQUIRED(...) \
  PW_THREAD_ANNOTATION_ATTRIBUTE__(exclusive_locks_required(__VA_ARGS__))
#define PW_SHARED_LOCKS_REQUIRED(...) \
  PW_THREAD_ANNOTATION_ATTRIBUTE__(shared_locks_required(__VA_ARGS__))
#define PW_LOCKS_EXCLUDED(...) PW_THREAD_ANNOTATION_ATTRIBUTE__(locks_excluded(__VA_ARGS__))
#define PW_LOCK_RETURNED(x) PW_THREAD_ANNOTATION_ATTRIBUTE__(lock_returned(x))
#define PW_LOCKABLE(name) PW_THREAD_ANNOTATION_ATTRIBUTE__(capability(name))
#define PW_SCOPED_LOCKABLE PW_THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)
#define PW_EXCLUSIVE_LOCK_FUNCTION(...) \
  PW_THREAD_ANNOTATION_ATTRIBUTE__(exclusive_lock_function(__VA_ARGS__))
#define PW_SHARED_LOCK_FUNCTION(...) \
  PW_THREAD_ANNOTATION_ATTRIBUTE__(shared_lock_function(__VA_ARGS__))
#define PW_UNLOCK_FUNCTION(...) PW_THREAD_ANNOTATION_ATTRIBUTE__(unlock_function(__VA_ARGS__))
#define PW_EXCLUSIVE_TRYLOCK_FUNCTION(...) \
  PW_THREAD_ANNOTATION_ATTRIBUTE__(exclusive_trylock_function(__VA_ARGS__))
#define PW_SHARED_TRYLOCK_FUNCTION(...) \
  PW_THREAD_ANNOTATION_ATTRIBUTE__(shared_trylock_function(__VA_ARGS__))
#define PW_ASSERT_EXCLUSIVE_LOCK(...) \
  PW_THREAD_ANNOTATION_ATTRIBUTE__(assert_exclusive_lock(__VA_ARGS__))
#define PW_ASSERT_SHARED_LOCK(...) PW_THREAD_ANNOTATION_ATTRIBUTE__(assert_shared_lock(__VA_ARGS__))
#define PW_NO_LOCK_SAFETY_ANALYSIS PW_THREAD_ANNOTATION_ATTRIBUTE__(no_thread_safety_analysis)
