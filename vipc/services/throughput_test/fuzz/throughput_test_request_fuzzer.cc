// The throughput test request's decoding and the registry lookup over arbitrary bytes.
#include <android-base/logging.h>

#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/throughput_test/proto/throughput_test.pb.h"
#include "corvane_platform/vipc/services/throughput_test/throughput_test_impl.h"
#include "pw_toolchain/no_destructor.h"

// Parses arbitrary bytes as a StartTestRequest and, when they parse, runs the lookup with both
// names. No test is ever registered, so every parsed request takes the unregistered-pair path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process and raises the log threshold to FATAL, so the error line logged for each
  // unknown pair stays quiet.
  static bool quiet = [] {
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    return true;
  }();
  (void)quiet;
  // NoDestructor keeps the registry alive through process exit without ever running its
  // destructor.
  static pw::NoDestructor<norrel_modem::corvane_platform_vipc::ThroughputTestImpl> registry;
  throughput_test_rpc::StartTestRequest request;
  if (request.ParseFromArray(data, static_cast<int>(size))) {
    registry->RunTest(request.client_name(), request.test_name()).IgnoreError();
  }
  return 0;
}
