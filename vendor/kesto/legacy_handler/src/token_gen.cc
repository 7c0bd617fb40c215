#include "corvane_platform/legacy_handler/token_gen.h"

#include <mutex>

#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::kesto {

TokenGen* TokenGen::Init() {
  static pw::NoDestructor<TokenGen> instance;  // lives for the process; messages point at it
  return instance.get();
}

uint32_t TokenGen::GetNext() {
  std::lock_guard lock(mutex_);
  const uint32_t token = next_;
  next_ = NextToken(next_);
  return token;
}

}  // namespace norrel_modem::kesto
