/*
 * Exposes the registry as the Start RPC. Each request is decoded, its two names are run through
 * ThroughputTestImpl::RunTest, and the test's figures are encoded into the answer. The constructor
 * lets the caller fill the registry before the service object can be registered and called. Every
 * failure finishes the call with an empty payload. Bytes that do not decode give INVALID_ARGUMENT,
 * and any RunTest failure, whether an unknown pair or a failing test, gives INTERNAL.
 */
#include "corvane_platform/vipc/services/throughput_test/throughput_test_rpc.h"

#include <android-base/logging.h>

#include <string>
#include <vector>

#include "corvane/log_escape.h"
#include "corvane_platform/vipc/services/throughput_test/proto/throughput_test.pb.h"

namespace throughput_test_rpc {

using norrel_modem::corvane_platform_vipc::ThroughputTestResult;

ThroughputTest::ThroughputTest(const Registration& register_tests)
    : pw::rpc::Service(kThroughputTestServiceId, kMethods) {
  // An empty Registration is skipped, leaving a registry in which every lookup fails.
  if (register_tests) register_tests(impl_);
}

void ThroughputTest::Start(pw::ConstByteSpan bytes, pw::rpc::RawUnaryResponder& responder) {
  StartTestRequest request;
  // Only client_name and test_name are read from the request; the test_duration_msec field is
  // never used here.
  if (!request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LOG(ERROR) << "Throughput_test: Failed to decode the throughput test request!";
    responder.Finish({}, pw::Status::InvalidArgument()).IgnoreError();
    return;
  }
  LOG(INFO) << "Throughput_test: Got throughput test request: "
            << corvane::EscapeForLog(request.client_name()) << ", "
            << corvane::EscapeForLog(request.test_name());
  const pw::Result<ThroughputTestResult> result =
      impl_.RunTest(request.client_name(), request.test_name());
  if (!result.ok()) {
    // RunTest has already logged the cause, so the client sees INTERNAL both for an unregistered
    // pair and for a test that failed.
    responder.Finish({}, pw::Status::Internal()).IgnoreError();
    return;
  }
  StartTestResponse response;
  response.set_data_transferred(result->data_transferred);
  response.set_test_duration_msec(result->test_duration_msec);
  // The buffer is sized to exactly what the message encodes to. When both figures are zero this is
  // zero bytes, and the client gets an empty OK payload.
  std::vector<std::byte> buffer(response.ByteSizeLong());
  if (!response.SerializeToArray(buffer.data(), static_cast<int>(buffer.size()))) {
    LOG(ERROR) << "Throughput_test: SerializeToArray failed!";
    responder.Finish({}, pw::Status::NotFound()).IgnoreError();
    return;
  }
  // Each path through Start calls Finish exactly once.
  responder.Finish(buffer, pw::OkStatus()).IgnoreError();
}

}  // namespace throughput_test_rpc
