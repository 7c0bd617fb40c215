#pragma once

#include "pw_assert/assert.h"

#define PW_CRASH(message) pw_assert_HandleFailure(__FILE__, __LINE__, __func__, message)
#define PW_CHECK(condition) PW_ASSERT(condition)
#define PW_CHECK_NOTNULL(pointer) PW_ASSERT((pointer) != nullptr)
#define PW_CHECK_OK(status) PW_ASSERT((status).ok())
#define PW_DCHECK(condition) PW_DASSERT(condition)
#define PW_DCHECK_OK(status) PW_DASSERT((status).ok())
