/*
 * Keeps the throughput tests in a registry keyed by client name and test name, and runs the test
 * that a request names. RegisterTest and the lookup in RunTest share mutex_. The test itself then
 * runs outside that lock, under run_mutex_, so registering or looking up never waits on a running
 * test, yet two runs through one registry never overlap. Each failure is logged, with both names
 * passed through EscapeForLog so that control characters show as escapes.
 */
#include "corvane_platform/vipc/services/throughput_test/throughput_test_impl.h"

#include <android-base/logging.h>

#include <mutex>

#include "corvane/log_escape.h"

namespace norrel_modem::corvane_platform_vipc {

void ThroughputTestImpl::RegisterTest(std::string client_name, std::string test_name,
                                      ThroughputTestBase* test) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry untouched, so registering a pair a second time is
  // silently dropped and the first pointer stays.
  tests_.try_emplace(Key(std::move(client_name), std::move(test_name)), test);
}

pw::Result<ThroughputTestResult> ThroughputTestImpl::RunTest(const std::string& client_name,
                                                             const std::string& test_name) {
  ThroughputTestBase* test = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = tests_.find(Key(client_name, test_name));
    // Only the pointer is copied out under the lock; the test is called after mutex_ is released.
    if (it != tests_.end()) test = it->second;
  }
  if (test == nullptr) {
    LOG(ERROR) << "Throughput_test: Invalid client name or test name: "
               << corvane::EscapeForLog(client_name) << ", " << corvane::EscapeForLog(test_name);
    return pw::Status::InvalidArgument();
  }
  // The Unknown status is only a placeholder, overwritten inside the run lock before it is read.
  pw::Result<ThroughputTestResult> result = pw::Status::Unknown();
  {
    std::lock_guard lock(run_mutex_);
    result = test->RunTest();
  }
  if (!result.ok()) {
    LOG(ERROR) << "Throughput_test: Test run returns ERROR! status: " << result.status().str();
    // The test's own status is passed up unchanged; the figures are dropped.
    return result.status();
  }
  LOG(INFO) << "Throughput_test: Finish test request: " << corvane::EscapeForLog(client_name) << " "
            << corvane::EscapeForLog(test_name);
  return result;
}

}  // namespace norrel_modem::corvane_platform_vipc
