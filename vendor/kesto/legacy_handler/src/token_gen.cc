#include "corvane_platform/legacy_handler/token_gen.h"

#include <mutex>

namespace norrel_modem::kesto {

TokenGen* TokenGen::Init() {
  static auto* const instance = new TokenGen;  // lives for the process; messages point at it
  return instance;
}

uint32_t TokenGen::GetNext() {
  std::lock_guard lock(mutex_);
  const uint32_t token = next_;
  next_ = NextToken(next_);
  return token;
}

}  // namespace norrel_modem::kesto
