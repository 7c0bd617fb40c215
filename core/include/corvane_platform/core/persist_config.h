#pragma once

#include <atomic>
#include <string>
#include <unordered_map>

#include "corvane/shared_mutex.h"

namespace norrel_modem::corvane_platform_core {

// Test settings from an optional JSON object file, kept as text. Never read on user builds.
class PersistConfig {
 public:
  static constexpr const char* kDefaultPath = "/data/vendor/radio/test_config.json";

  PersistConfig();

  PersistConfig(const PersistConfig&) = delete;
  PersistConfig& operator=(const PersistConfig&) = delete;

  // The process's store; never destroyed.
  static PersistConfig& GetInstance();

  // Replaces the settings with those of the file at `path` (a device path). Strings are kept as
  // they are, integers that fit in 32 bits as decimal text, booleans as "true"/"false"; members of
  // other types are skipped. A missing or malformed file is logged and leaves the store empty.
  void LoadConfig(const std::string& path) PW_LOCKS_EXCLUDED(mutex_);

  // A copy of the settings, for diagnostics and tests.
  std::unordered_map<std::string, std::string> GetValues() const PW_LOCKS_EXCLUDED(mutex_);
  bool IsLoaded() const { return loaded_.load(std::memory_order_acquire); }

 private:
  mutable corvane::SharedMutex mutex_;
  std::unordered_map<std::string, std::string> values_ PW_GUARDED_BY(mutex_);
  std::string path_;
  std::atomic<bool> loaded_{false};
};

}  // namespace norrel_modem::corvane_platform_core
