#include "corvane_platform/kesto/composition_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "corvane_testing/log_capture.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::GetMessageCoreInstance;
using corvane_platform_core::MessageServerType;

// The trace outputs are the daemon's own files wherever the configuration names them: after a
// long comment too, and relative names as the tracing resolves them.
TEST(CompositionRootTest, TraceOutputsAreFoundAnywhereInTheirConfiguration) {
  const corvane::testing::TempRoot root;
  root.WriteFile("/trace.cfg", "# a note\n" + std::string(100 * 1024, '#') + "\noutput " +
                                   root.dir() + "/late.pftrace  # kept\n");
  EXPECT_EQ(TraceOutputsOf(root.Path("/trace.cfg").c_str()),
            std::vector<std::string>{root.dir() + "/late.pftrace"});
  EXPECT_TRUE(TraceOutputsOf(nullptr).empty());
  EXPECT_TRUE(TraceOutputsOf(root.Path("/missing.cfg").c_str()).empty());
}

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

// Each slot holds one server, which owns its link.
TEST_P(MessageServerSlotTest, HoldsOneServerOnItsLink) {
  auto servers = GetMessageCoreInstance()->GetServerList(GetParam().type);
  ASSERT_TRUE(servers.ok());
  ASSERT_EQ((*servers)->size(), 1u);
  auto* server = (*servers)->front();
  EXPECT_EQ(server->name(), GetParam().name);
  EXPECT_EQ(GetParam().handler()->receiver, server);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, MessageServerSlotTest,
    ::testing::Values(SlotCase{MessageServerType::LEGACY, "KestoLegacy", &GetLegacyIoHandler},
                      SlotCase{MessageServerType::RPC, "Ossel", &GetOsselIoHandler}),
    corvane::testing::RowName());

TEST(CompositionRootTest, TheLegacySlotHoldsTheLegacyServer) {
  auto* server = (*GetMessageCoreInstance()->GetServerList(MessageServerType::LEGACY))->front();
  EXPECT_NE(dynamic_cast<MessageServerLegacy*>(server), nullptr);
  EXPECT_TRUE(server->CheckCapability());
  corvane_platform_core::testing::LogCapture logs;
  // The modem is offline: the request is not sent.
  EXPECT_EQ(server->SendServiceRequest("ModemStatReport", ""), pw::Status::Internal());
  EXPECT_EQ(logs.Count("Modem is not online"), 1);
  EXPECT_EQ(server->SendServiceRequest("NoSuchRequest", ""), pw::Status::Internal());
  // The throughput test needs the modem online; the GNSS configuration needs the RIL.
  EXPECT_EQ(server->SendServiceRequest("TriggerIpcTputTest", ""), pw::Status::Internal());
  EXPECT_EQ(logs.Count("Modem is not online"), 3);
  EXPECT_EQ(server->SendServiceRequest("ConfigureGnssCoex", ""), pw::Status::Internal());
}

TEST(CompositionRootTest, TheRpcServerIsTheOsselServer) {
  auto* server = (*GetMessageCoreInstance()->GetServerList(MessageServerType::RPC))->front();
  EXPECT_NE(dynamic_cast<vipc::MessageServerRpc*>(server), nullptr);
  // The modem is offline: every name is refused before the table is looked at.
  EXPECT_EQ(server->SendServiceRequest("ModemStatReport", ""), pw::Status::Aborted());
  EXPECT_EQ(server->SendServiceRequest("NoSuchRequest", ""), pw::Status::Aborted());
}

TEST(CompositionRootTest, TheRpcEndpointExistsOnlyForTheOsselLink) {
  auto first = vipc::GetRpcClientServerInstance(vipc::VipcChannel::kOssel);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, *vipc::GetRpcClientServerInstance(vipc::VipcChannel::kOssel));
  EXPECT_EQ(&vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel), *first);
  EXPECT_EQ(vipc::GetRpcClientServerInstance(static_cast<vipc::VipcChannel>(2)).status(),
            pw::Status::NotFound());
  for (int value : {0, 3, -1}) {
    EXPECT_EQ(vipc::GetRpcClientServerInstance(static_cast<vipc::VipcChannel>(value)).status(),
              pw::Status::InvalidArgument())
        << value;
  }
  EXPECT_EQ(&vipc::GetRpcChannelOutput(), &vipc::GetRpcChannelOutput());
  EXPECT_STREQ(vipc::GetRpcChannelOutput().name(), "Ossel");
}

TEST(CompositionRootTest, TheOsselRequestTableHoldsTheRegisteredSenders) {
  const vipc::RpcRequestTable table = vipc::CopyRequestTable("Ossel");
  std::vector<std::string> names;
  for (const auto& [name, sender] : table) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ExtendedLog", "ModemStatEnable", "ModemStatReport",
                                             "TeaFlushEvents", "UserspaceLogEnable"}));
}

// With no legacy server able to take them, the statistics report and the log flush are logged as
// failed there and still made on the RPC link, whose result they return.
TEST(CompositionRootTest, LegacyFirstSendersAlwaysMakeTheRpcCall) {
  struct Case {
    const char* request;
    const char* legacy_line;
    const char* rpc_line;
  };
  const Case cases[] = {
      {"ModemStatReport", "Sending legacy modem stats report request failed!",
       "ModemStat report request ERROR!! "},
      {"ExtendedLog", "Sending legacy extenedlog flush request failed!",
       "Extended log flush response: "},
  };
  const vipc::RpcRequestTable table = vipc::CopyRequestTable("Ossel");
  pw::rpc::Client& client = vipc::GetRpcInstanceOrCrash(vipc::VipcChannel::kOssel).client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    corvane_platform_core::testing::LogCapture logs;
    // The node is not open, so the call fails at once with the link's error.
    const pw::Status status = table.at(c.request)(client, vipc::kOsselChannelId, "");
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(logs.Count(c.legacy_line), 1);
    EXPECT_EQ(logs.Count(std::string(c.rpc_line) + status.str()), 1);
  }
}

}  // namespace
}  // namespace norrel_modem::kesto
