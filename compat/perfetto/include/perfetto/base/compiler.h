#pragma once

#define PERFETTO_LIKELY(x) __builtin_expect(!!(x), 1)
#define PERFETTO_UNLIKELY(x) __builtin_expect(!!(x), 0)
