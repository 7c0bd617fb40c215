#include "corvane_platform/kesto/composition_root.h"

#include <gtest/gtest.h>

#include "corvane_platform/core/message_core.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::GetMessageCoreInstance;
using corvane_platform_core::MessageServerType;

TEST(CompositionRootTest, BuildsEachObjectOnceOverTheDeviceNodes) {
  EXPECT_EQ(&GetCommandQueue(), &GetCommandQueue());
  EXPECT_EQ(GetLegacyIoHandler(), GetLegacyIoHandler());
  EXPECT_EQ(GetLegacyIoHandler()->GetChannelName(), "/dev/oem_ipc1");
  EXPECT_EQ(GetOsselIoHandler()->GetChannelName(), "/dev/oem_ipc3");
  EXPECT_EQ(GetModemStateMonitorInstance(), GetModemStateMonitorInstance());
  auto* core = GetMessageCoreInstance();
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core, GetMessageCoreInstance());
  EXPECT_EQ(&core->GetCommandQueue(), &GetCommandQueue());
  EXPECT_FALSE(core->IsModemOnline());
}

struct SlotCase {
  MessageServerType type;
  const char* name;
  IoHandlerKesto* (*handler)();
};

class MessageServerSlotTest : public ::testing::TestWithParam<SlotCase> {};

// Until the real servers exist, each slot's server owns its link and serves nothing.
TEST_P(MessageServerSlotTest, HoldsOnePassiveServerOnItsLink) {
  auto servers = GetMessageCoreInstance()->GetServerList(GetParam().type);
  ASSERT_TRUE(servers.ok());
  ASSERT_EQ((*servers)->size(), 1u);
  auto* server = (*servers)->front();
  EXPECT_EQ(server->name(), GetParam().name);
  EXPECT_EQ(GetParam().handler()->receiver, server);
  EXPECT_EQ(server->SendServiceRequest("ModemStatReport", ""), pw::Status::NotFound());
  EXPECT_FALSE(server->CheckCapability());
  EXPECT_TRUE(server->IsReady());
}

INSTANTIATE_TEST_SUITE_P(
    Slots, MessageServerSlotTest,
    ::testing::Values(SlotCase{MessageServerType::LEGACY, "KestoLegacy", &GetLegacyIoHandler},
                      SlotCase{MessageServerType::RPC, "Ossel", &GetOsselIoHandler}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norrel_modem::kesto
