#include "corvane_platform/vipc/vendor_vipc_hooks.h"

#include <gtest/gtest.h>

#include <array>

#include "corvane_platform/vipc/testing/test_rpc_link.h"

namespace norrel_modem::vipc {
namespace {

TEST(GetRpcInstanceOrCrashTest, ReturnsTheEndpointOfTheLink) {
  static std::array<pw::rpc::Channel, 1> channels{};
  static pw::rpc::ClientServer endpoint(channels);
  testing::SetTestRpcEndpoint([] { return &endpoint; });
  EXPECT_EQ(&GetRpcInstanceOrCrash(VipcChannel::kOssel),
            *GetRpcClientServerInstance(VipcChannel::kOssel));
  EXPECT_EQ(&GetRpcInstanceOrCrash(VipcChannel::kOssel), &endpoint);
  testing::SetTestRpcEndpoint(nullptr);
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
