#include "pw_assert/assert.h"

#include <cstdio>
#include <cstdlib>

extern "C" void pw_assert_HandleFailure(const char* file, int line, const char* function,
                                        const char* message) {
  std::fprintf(stderr, "%s:%d: %s: %s\n", file, line, function, message);
  std::fflush(stderr);
  std::abort();
}
