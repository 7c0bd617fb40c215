#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "corvane_platform/vipc/services/throughput_test/throughput_test_impl.h"
#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"

// The modem asks the daemon to run a named throughput test and gets the bytes moved and the time
// it took.
namespace throughput_test_rpc {

inline constexpr uint32_t kThroughputTestServiceId = 0xe3892b7f;
inline constexpr uint32_t kStartMethodId = 0x25e59243;
static_assert(kStartMethodId == pw::rpc::internal::Hash("Start"));

class ThroughputTest : public pw::rpc::Service {
 public:
  using Registration =
      std::function<void(norrel_modem::corvane_platform_vipc::ThroughputTestImpl&)>;

  // `register_tests` fills the registry before the service can be called.
  explicit ThroughputTest(const Registration& register_tests);

  void Start(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

  norrel_modem::corvane_platform_vipc::ThroughputTestImpl& registry() { return impl_; }

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&ThroughputTest::Start>(kStartMethodId),
  };

  norrel_modem::corvane_platform_vipc::ThroughputTestImpl impl_;
};

// The daemon's one service object, with the vendor layer's tests registered. Defined by the
// vendor layer, which owns the tests.
ThroughputTest& GetThroughputTestInstance();

}  // namespace throughput_test_rpc
