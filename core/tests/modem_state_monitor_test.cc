/*
 * Tests the monitor base through a fake. Callback ids are handed out fresh and freed ids are
 * reused, and a notification calls the command-handler hook and then every registered callback.
 * Departures from an online state are counted without any listener, and the online and
 * board-plugged queries follow the state and a system property.
 */
#include "corvane_platform/core/modem_state_monitor.h"

#include <android-base/properties.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_fakes.h"
#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"

namespace norrel_modem::corvane_platform_core {
namespace {

using android::base::DEBUG;
using testing::FakeMonitor;
using testing::LogCapture;
using State = ModemStateTypeCommon;
using Change = std::pair<State, State>;

uint32_t Register(FakeMonitor& monitor, std::vector<Change>* seen = nullptr) {
  // seen is captured as a pointer value. A null seen gives a callback that ignores its arguments,
  // for tests that need only the id.
  pw::Result<uint32_t> id = monitor.RegisterModemStateCallback([seen](State o, State n) {
    if (seen != nullptr) seen->emplace_back(o, n);
  });
  EXPECT_TRUE(id.ok());
  // On failure EXPECT_TRUE has already failed, and 0xFFFFFFFF is returned so an id comparison in
  // the caller fails as well instead of matching a low id.
  return id.value_or(0xFFFFFFFF);
}

TEST(ModemStateMonitorBaseTest, IdsAreFreshThenReused) {
  FakeMonitor monitor;
  EXPECT_EQ(Register(monitor), 0u);
  EXPECT_EQ(Register(monitor), 1u);
  EXPECT_EQ(Register(monitor), 2u);
  monitor.UnregisterModemStateCallback(1);
  // The freed 1 is handed out before any fresh id, and only after that does numbering continue at
  // 3.
  EXPECT_EQ(Register(monitor), 1u);
  EXPECT_EQ(Register(monitor), 3u);
}

TEST(ModemStateMonitorBaseTest, UnregisteringAnUnknownIdDoesNotFreeIt) {
  FakeMonitor monitor;
  EXPECT_EQ(Register(monitor), 0u);
  EXPECT_EQ(Register(monitor), 1u);
  monitor.UnregisterModemStateCallback(1);
  monitor.UnregisterModemStateCallback(1);  // already gone
  monitor.UnregisterModemStateCallback(7);  // never handed out
  // The freed 1 is reused once, so the second unregister did not add it twice. The never-issued 7
  // was not added at all.
  EXPECT_EQ(Register(monitor), 1u);
  EXPECT_EQ(Register(monitor), 2u);  // not 1 a second time, not 7
  EXPECT_EQ(Register(monitor), 3u);
}

TEST(ModemStateMonitorBaseTest, NotificationCallsTheHookThenEveryCallback) {
  LogCapture logs;
  FakeMonitor monitor;
  std::vector<std::string> order;
  StateMonitorCommandHandler hooks;
  hooks.on_modem_state_changed = [&order](State s) {
    order.push_back("hook " + std::to_string(static_cast<int>(s)));
  };
  monitor.SetCommandHandler(std::move(hooks));
  std::vector<Change> first;
  std::vector<Change> second;
  Register(monitor, &first);
  Register(monitor, &second);

  monitor.NotifyModemStateListeners(State::BOOTING, State::ONLINE);
  // The hook gets only the new state, ONLINE, whose integer 4 matches the log line below.
  EXPECT_EQ(order, std::vector<std::string>{"hook 4"});
  EXPECT_EQ(first, (std::vector<Change>{{State::BOOTING, State::ONLINE}}));
  EXPECT_EQ(second, (std::vector<Change>{{State::BOOTING, State::ONLINE}}));
  int debug_lines = 0;
  for (const auto& e : logs.entries()) {
    if (e.severity == DEBUG &&
        e.message == "Notifying modem state listeners, old modem state: 3 new modem state: 4") {
      ++debug_lines;
    }
  }
  // There is one debug line per registered callback, so two callbacks give two identical lines.
  EXPECT_EQ(debug_lines, 2);
}

TEST(ModemStateMonitorBaseTest, NotificationWithoutCallbacksOnlyCallsTheHook) {
  LogCapture logs;
  FakeMonitor monitor;
  std::optional<State> hooked;
  StateMonitorCommandHandler hooks;
  hooks.on_modem_state_changed = [&hooked](State s) { hooked = s; };
  monitor.SetCommandHandler(std::move(hooks));
  monitor.NotifyModemStateListeners(State::OFFLINE, State::CRASH);
  EXPECT_EQ(hooked, State::CRASH);
  // The log line comes with the callbacks, not the hook. With none registered the hook still runs
  // and nothing is logged.
  EXPECT_FALSE(logs.AnyContains("Notifying modem state listeners"));
}

// What was sent to the modem before it last left online is never answered, and what it opened
// ends with its session; the count of those departures is kept without a listener. A crash,
// reboot and return to online is one departure.
TEST(ModemStateMonitorBaseTest, CountsTheTimesTheModemLeftOnline) {
  FakeMonitor monitor;
  // Each pair is the state moved to and the count expected afterwards. In these steps only a move
  // out of ONLINE or RPC_READY counts. RPC_READY to CRASH gives 1, ONLINE to RPC_READY stays 1,
  // RPC_READY to OFFLINE gives 2, and RPC_READY to INVALID gives 3.
  const std::pair<State, uint64_t> steps[] = {
      {State::RPC_READY, 0}, {State::CRASH, 1},     {State::BOOTING, 1},
      {State::ONLINE, 1},    {State::RPC_READY, 1}, {State::OFFLINE, 2},
      {State::BOOTING, 2},   {State::RPC_READY, 2}, {State::INVALID, 3},
  };
  State old = State::INVALID;
  for (const auto& [state, count] : steps) {
    // The streamed integer names the failing step.
    monitor.HandleModemStateChanged(old, state);
    EXPECT_EQ(monitor.ModemSessionsEnded(), count) << static_cast<int>(state);
    old = state;
  }
}

// The snapshot keeps a callback alive while a notification runs, even when another callback (or
// the callback itself) unregisters it meanwhile; callbacks may register new ones without a
// deadlock, and those join from the next notification on.
TEST(ModemStateMonitorBaseTest, CallbacksMayUnregisterAndRegisterDuringANotification) {
  FakeMonitor monitor;
  std::vector<uint32_t> ran;
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 3; ++i) {
    pw::Result<uint32_t> id = monitor.RegisterModemStateCallback(
        [&monitor, &ran, &ids, i, big = std::string(64, 'x')](State, State) {
          ran.push_back(i);
          // The first callback to run unregisters all three ids, itself included, and clears ids,
          // so the later ones unregister nothing.
          for (uint32_t other : ids) monitor.UnregisterModemStateCallback(other);
          ids.clear();
          EXPECT_EQ(big.size(), 64u);  // captured state is still alive
          monitor.RegisterModemStateCallback([&ran](State, State) { ran.push_back(100); })
              .IgnoreError();
        });
    ASSERT_TRUE(id.ok());
    ids.push_back(*id);
  }
  monitor.NotifyModemStateListeners(State::ONLINE, State::RPC_READY);
  // All three ran although the first one unregistered every one of them.
  EXPECT_EQ(ran.size(), 3u);
  ran.clear();
  monitor.NotifyModemStateListeners(State::RPC_READY, State::OFFLINE);
  // The three originals are gone, and the three callbacks added during the first notification each
  // push 100.
  EXPECT_EQ(ran, std::vector<uint32_t>(3, 100));
}

struct OnlineCase {
  State state;
  bool online;
};

class IsModemOnlineTest : public ::testing::TestWithParam<OnlineCase> {};

TEST_P(IsModemOnlineTest, OnlyOnlineAndRpcReady) {
  FakeMonitor monitor;
  monitor.state = GetParam().state;
  EXPECT_EQ(monitor.IsModemOnline(), GetParam().online);
}

// These cases cover all six states the file uses, and names come from StateName.
INSTANTIATE_TEST_SUITE_P(
    States, IsModemOnlineTest,
    ::testing::Values(OnlineCase{State::INVALID, false}, OnlineCase{State::OFFLINE, false},
                      OnlineCase{State::CRASH, false}, OnlineCase{State::BOOTING, false},
                      OnlineCase{State::ONLINE, true}, OnlineCase{State::RPC_READY, true}),
    [](const auto& info) { return testing::StateName(info.param.state); });

struct BoardCase {
  const char* value;  // nullptr: unset
  bool plugged;
};

class IsModemBoardPluggedTest : public ::testing::TestWithParam<BoardCase> {};

TEST_P(IsModemBoardPluggedTest, FollowsTheNoModemBoardProperty) {
  corvane::testing::TempRoot root;
  // A null value leaves the property unset in the fresh TempRoot. The property is set before the
  // monitor is built.
  if (GetParam().value != nullptr) {
    ASSERT_TRUE(
        android::base::SetProperty("persist.vendor.radio.no_modem_board", GetParam().value));
  }
  FakeMonitor monitor;
  EXPECT_EQ(monitor.IsModemBoardPlugged(), GetParam().plugged);
}

// Here only "1" and "10" report no board, while unset, "0" and the non-numeric "true" count as
// plugged.
INSTANTIATE_TEST_SUITE_P(Values, IsModemBoardPluggedTest,
                         ::testing::Values(BoardCase{nullptr, true}, BoardCase{"0", true},
                                           BoardCase{"1", false}, BoardCase{"10", false},
                                           BoardCase{"true", true}),
                         corvane::testing::FieldName<&BoardCase::value>());

}  // namespace
}  // namespace norrel_modem::corvane_platform_core
