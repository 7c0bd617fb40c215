#pragma once

#include <cstddef>

#include "lib/fit/function.h"

#ifndef PW_FUNCTION_INLINE_CALLABLE_SIZE
#define PW_FUNCTION_INLINE_CALLABLE_SIZE (4 * sizeof(void*))
#endif

namespace pw {

template <typename FunctionType, size_t inline_target_size = PW_FUNCTION_INLINE_CALLABLE_SIZE>
using Function = fit::function<FunctionType, inline_target_size>;

template <typename FunctionType, size_t inline_target_size = PW_FUNCTION_INLINE_CALLABLE_SIZE>
using Callback = fit::callback<FunctionType, inline_target_size>;

}  // namespace pw
