#include "corvane_platform/vipc/vendor_vipc_hooks.h"

#include <gtest/gtest.h>

#include <array>

namespace norrel_modem::vipc {

// The vendor hook as this test program provides it: one endpoint for the Ossel link.
pw::Result<pw::rpc::ClientServer*> GetRpcClientServerInstance(VipcChannel channel) {
  static std::array<pw::rpc::Channel, 1> channels{};
  static pw::rpc::ClientServer endpoint(channels);
  switch (static_cast<int>(channel)) {
    case 1:
      return &endpoint;
    case 2:
      return pw::Status::NotFound();
    default:
      return pw::Status::InvalidArgument();
  }
}

namespace {

TEST(GetRpcInstanceOrCrashTest, ReturnsTheEndpointOfTheLink) {
  EXPECT_EQ(&GetRpcInstanceOrCrash(VipcChannel::kOssel),
            *GetRpcClientServerInstance(VipcChannel::kOssel));
}

TEST(GetRpcInstanceOrCrashDeathTest, EndsTheProcessWithoutAnEndpoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GetRpcInstanceOrCrash(static_cast<VipcChannel>(2)),
               "Failed to get required RPC ClientServer instance for channel 2: NOT_FOUND");
  EXPECT_DEATH(GetRpcInstanceOrCrash(static_cast<VipcChannel>(0)),
               "Failed to get required RPC ClientServer instance for channel 0: INVALID_ARGUMENT");
}

}  // namespace
}  // namespace norrel_modem::vipc
