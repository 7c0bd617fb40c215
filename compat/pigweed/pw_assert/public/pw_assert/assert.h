#pragma once

#include "pw_preprocessor/compiler.h"
#include "pw_preprocessor/util.h"

PW_EXTERN_C_START
// Prints the failed condition and aborts. Violated preconditions (a full Vector, a Result read
// without a value) end here, as they do on the device.
PW_NO_RETURN void pw_assert_HandleFailure(const char* file, int line, const char* function,
                                          const char* message);
PW_EXTERN_C_END

#define PW_ASSERT(condition)                                                              \
  do {                                                                                    \
    if (PW_UNLIKELY(!(condition))) {                                                      \
      pw_assert_HandleFailure(__FILE__, __LINE__, __func__, "Check failed: " #condition); \
    }                                                                                     \
  } while (0)

#ifdef NDEBUG
#define PW_DASSERT(condition) \
  do {                        \
    if (false) {              \
      (void)(condition);      \
    }                         \
  } while (0)
#else
#define PW_DASSERT(condition) PW_ASSERT(condition)
#endif
