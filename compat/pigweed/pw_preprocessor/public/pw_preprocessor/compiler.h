#pragma once

#define PW_LIKELY(expr) __builtin_expect(!!(expr), 1)
#define PW_UNLIKELY(expr) __builtin_expect(!!(expr), 0)
#define PW_NO_RETURN __attribute__((noreturn))
#define PW_PACKED(declaration) declaration __attribute__((packed))
#define PW_USED __attribute__((used))
#define PW_PRINTF_FORMAT(format_index, parameter_index) \
  __attribute__((format(printf, format_index, parameter_index)))
#define PW_UNREACHABLE __builtin_unreachable()
