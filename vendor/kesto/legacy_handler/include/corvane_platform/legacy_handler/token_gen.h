#pragma once

#include <cstdint>

#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {

// The token a message carries when it has none; never handed out.
inline constexpr uint32_t kNoToken = 0xFFFFFFFF;

// Source of request tokens: a counter that wraps from 0xFFFFFFFE to 0, so kNoToken never appears.
class TokenGen {
 public:
  explicit TokenGen(uint32_t first = 0) : next_(first == kNoToken ? 0 : first) {}
  TokenGen(const TokenGen&) = delete;
  TokenGen& operator=(const TokenGen&) = delete;

  // The process-wide generator; created on the first call, later calls return the same one.
  static TokenGen* Init();

  uint32_t GetNext() PW_LOCKS_EXCLUDED(mutex_);

 private:
  pw::sync::Mutex mutex_;
  uint32_t next_ PW_GUARDED_BY(mutex_);
};

// The token after `token`, for answers that count up from a request's token; skips kNoToken.
constexpr uint32_t NextToken(uint32_t token) { return token >= kNoToken - 1 ? 0 : token + 1; }

}  // namespace norrel_modem::kesto
