#pragma once

#ifdef __cplusplus
#define PW_EXTERN_C extern "C"
#define PW_EXTERN_C_START extern "C" {
#define PW_EXTERN_C_END }
#else
#define PW_EXTERN_C
#define PW_EXTERN_C_START
#define PW_EXTERN_C_END
#endif

#define PW_ARRAY_SIZE(array) (sizeof(array) / sizeof((array)[0]))
