#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "pw_result/result.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_vipc {

struct ThroughputTestResult {
  uint64_t data_transferred = 0;  // bytes
  uint32_t test_duration_msec = 0;
};

// One throughput test the modem can ask for by name; runs to completion on the caller's thread.
class ThroughputTestBase {
 public:
  virtual ~ThroughputTestBase() = default;
  virtual pw::Result<ThroughputTestResult> RunTest() = 0;
};

// Maps (client name, test name) to a test. Tests are not owned and must outlive the registry.
class ThroughputTestImpl {
 public:
  // The first registration of a pair stays.
  void RegisterTest(std::string client_name, std::string test_name, ThroughputTestBase* test)
      PW_LOCKS_EXCLUDED(mutex_);
  // INVALID_ARGUMENT when the pair is not registered; otherwise the test's own result. Runs one
  // test at a time.
  pw::Result<ThroughputTestResult> RunTest(const std::string& client_name,
                                           const std::string& test_name)
      PW_LOCKS_EXCLUDED(mutex_, run_mutex_);

 private:
  using Key = std::pair<std::string, std::string>;
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<std::string>{}(key.first) ^ std::hash<std::string>{}(key.second);
    }
  };

  pw::sync::Mutex mutex_;
  std::unordered_map<Key, ThroughputTestBase*, KeyHash> tests_ PW_GUARDED_BY(mutex_);
  // Held while a test runs: the tests share the test node.
  pw::sync::Mutex run_mutex_;
};

}  // namespace norrel_modem::corvane_platform_vipc
