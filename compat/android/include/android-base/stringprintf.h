#pragma once

#include <stdarg.h>

#include <string>

namespace android {
namespace base {

std::string StringPrintf(const char* fmt, ...) __attribute__((__format__(printf, 1, 2)));
void StringAppendF(std::string* dst, const char* fmt, ...)
    __attribute__((__format__(printf, 2, 3)));
void StringAppendV(std::string* dst, const char* fmt, va_list ap)
    __attribute__((__format__(printf, 2, 0)));

}  // namespace base
}  // namespace android
