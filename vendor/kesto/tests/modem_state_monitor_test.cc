/*
 * Tests drive ModemStateMonitor against a simulated modem (ModemSim) whose raw boot state each
 * test sets. The fixture starts the simulator, builds the monitor with short time-outs and pauses,
 * and records every announced change and hook state. A thread stands in for the main thread and
 * drains the command queue, so queued state changes reach the listeners. Tests wait for the number
 * of recorded changes to grow, then check the sequence and the log lines. CountingChecker counts
 * driver reads, so a test can see a wake-up that announces nothing. Further tests cover the
 * checker alone and the raw-state mapping.
 */
#include "corvane_platform/kesto/modem_state_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane/modem_sim.h"
#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/kesto/modem_state_checker_kesto.h"
#include "corvane_testing/log_capture.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::ModemStateTypeCommon;
using std::chrono::milliseconds;
namespace sim = corvane::modem_sim;
using Change = std::pair<ModemStateTypeCommon, ModemStateTypeCommon>;
// Upper bound for every wait in this file. A passing test returns as soon as its condition holds,
// so only a failing one waits this long.
constexpr milliseconds kWait{10000};

constexpr auto kInvalid = ModemStateTypeCommon::INVALID;
constexpr auto kOffline = ModemStateTypeCommon::OFFLINE;
constexpr auto kCrash = ModemStateTypeCommon::CRASH;
constexpr auto kBooting = ModemStateTypeCommon::BOOTING;
constexpr auto kOnline = ModemStateTypeCommon::ONLINE;
constexpr auto kRpcReady = ModemStateTypeCommon::RPC_READY;

// Counts the driver reads so a test can tell that a wake-up has been handled.
class CountingChecker : public ModemStateCheckerKesto {
 public:
  // Every read is counted, failed ones too. The base result is passed on unchanged, and waiters
  // are woken after the lock is released.
  pw::Result<int> PollStateKesto(int fd) override PW_LOCKS_EXCLUDED(mutex_) {
    pw::Result<int> result = ModemStateCheckerKesto::PollStateKesto(fd);
    {
      std::lock_guard lock(mutex_);
      ++reads_;
    }
    changed_.notify_all();
    return result;
  }
  int reads() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // False if `count` reads were not reached within kWait; the count is the total since
  // construction.
  bool WaitForReads(int count) PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait,
                             [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return reads_ >= count; });
  }

 private:
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  int reads_ PW_GUARDED_BY(mutex_) = 0;
};

class ModemStateMonitorTest : public ::testing::Test {
 protected:
  // crash_pause_ is read here, after any subclass constructor has set it, as CrashPauseTest relies
  // on.
  void SetUp() override {
    ASSERT_TRUE(sim_.Start(&error_)) << error_;
    ModemStateMonitorOptions options;
    options.offline_timeout = milliseconds(20);
    options.booting_timeout = milliseconds(5);
    options.fault_pause = milliseconds(5);
    options.crash_pause = crash_pause_;
    options.pass_pause = milliseconds(1);
    monitor_ = std::make_unique<ModemStateMonitor>(queue_, checker_, options);
    corvane_platform_core::StateMonitorCommandHandler hooks;
    // The hook records only the new state and wakes no one. Tests read hook_states_ only after
    // waiting on changes_.
    hooks.on_modem_state_changed = [this](ModemStateTypeCommon state) {
      std::lock_guard lock(mutex_);
      hook_states_.push_back(state);
    };
    monitor_->SetCommandHandler(std::move(hooks));
    ASSERT_TRUE(monitor_
                    ->RegisterModemStateCallback([this](auto old_state, auto new_state) {
                      {
                        std::lock_guard lock(mutex_);
                        changes_.emplace_back(old_state, new_state);
                      }
                      changed_.notify_all();
                    })
                    .ok());
    // Stands in for the main thread: runs the queued state changes.
    main_ = std::thread([this] {
      while (!main_done_) queue_.Dequeue()();
    });
  }
  // The monitor is destroyed first. Then a task that sets main_done_ is queued. The drain thread
  // runs it, leaves its loop and is joined. main_done_ is written and read only on that thread.
  void TearDown() override {
    monitor_.reset();
    queue_.Enqueue([this] { main_done_ = true; });
    main_.join();
  }

  // `count` is the total number of changes since SetUp, not the number of new ones.
  bool WaitForChanges(size_t count) PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return changes_.size() >= count;
    });
  }
  std::vector<Change> changes() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  // Members are built in declaration order and destroyed in reverse. So root_ and log_ exist
  // before sim_ and the monitor, and outlast them.
  milliseconds crash_pause_{5};
  corvane::testing::TempRoot root_;
  corvane_platform_core::testing::LogCapture log_;
  sim::ModemSim sim_;
  std::string error_;
  ModemStateMonitor::CommandQueue queue_;
  CountingChecker checker_;
  std::unique_ptr<ModemStateMonitor> monitor_;
  std::thread main_;
  bool main_done_ = false;  // only touched on the main stand-in thread

  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  std::vector<Change> changes_ PW_GUARDED_BY(mutex_);
  std::vector<ModemStateTypeCommon> hook_states_ PW_GUARDED_BY(mutex_);
};

// The first change (INVALID to OFFLINE) comes from the first read, before any boot state is set.
TEST_F(ModemStateMonitorTest, BootingThenOnlineEndsInRpcReady) {
  EXPECT_EQ(monitor_->GetModemState(), kInvalid);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  ASSERT_TRUE(WaitForChanges(1));
  sim_.SetBootState(sim::kBooting);
  ASSERT_TRUE(WaitForChanges(2));
  sim_.SetBootState(sim::kOnline);
  // One state produces two changes: ONLINE, then RPC_READY, which the monitor announces on its own
  // after ONLINE.
  ASSERT_TRUE(WaitForChanges(4));
  EXPECT_EQ(
      changes(),
      (std::vector<Change>{
          {kInvalid, kOffline}, {kOffline, kBooting}, {kBooting, kOnline}, {kOnline, kRpcReady}}));
  EXPECT_EQ(monitor_->GetModemState(), kRpcReady);
  EXPECT_TRUE(monitor_->IsModemOnline());
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(hook_states_, (std::vector{kOffline, kBooting, kOnline, kRpcReady}));
  }
  EXPECT_EQ(log_.Count("Start modem state monitoring"), 1);
  EXPECT_EQ(log_.Count("State Monitor: Modem state changed from OFFLINE to BOOTING"), 1);
  EXPECT_EQ(log_.Count("State Monitor: Modem state changed from BOOTING to ONLINE"), 1);
}

TEST_F(ModemStateMonitorTest, WakeUpWhileOnlineAnnouncesNothing) {
  sim_.SetBootState(sim::kOnline);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  ASSERT_TRUE(WaitForChanges(2));
  const int reads = checker_.reads();
  sim_.SetBootState(sim::kOnline);  // the driver wakes poll with the same state
  // One more read shows the same-state wake-up was handled. The next change being the third proves
  // that read announced nothing.
  ASSERT_TRUE(checker_.WaitForReads(reads + 1));
  sim_.SetBootState(sim::kOffline);
  ASSERT_TRUE(WaitForChanges(3));
  EXPECT_EQ(changes(), (std::vector<Change>{
                           {kInvalid, kOnline}, {kOnline, kRpcReady}, {kRpcReady, kOffline}}));
  EXPECT_EQ(log_.Count("Modem state changed from RPC_READY to OFFLINE"), 1);
}

TEST_F(ModemStateMonitorTest, CrashAndRebootAreFollowed) {
  sim_.SetBootState(sim::kOnline);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  ASSERT_TRUE(WaitForChanges(2));
  sim_.SetBootState(sim::kCrashExit);
  ASSERT_TRUE(WaitForChanges(3));
  sim_.SetBootState(sim::kSilentReset);
  // SILENT RESET also maps to CRASH, so a CRASH to CRASH change is still announced, and the log
  // names both raw states.
  ASSERT_TRUE(WaitForChanges(4));
  sim_.SetBootState(sim::kBooting);
  ASSERT_TRUE(WaitForChanges(5));
  sim_.SetBootState(sim::kOnline);
  ASSERT_TRUE(WaitForChanges(7));
  EXPECT_EQ(changes(), (std::vector<Change>{{kInvalid, kOnline},
                                            {kOnline, kRpcReady},
                                            {kRpcReady, kCrash},
                                            {kCrash, kCrash},
                                            {kCrash, kBooting},
                                            {kBooting, kOnline},
                                            {kOnline, kRpcReady}}));
  EXPECT_EQ(log_.Count("Modem state changed from RPC_READY to CRASH EXIT"), 1);
  EXPECT_EQ(log_.Count("Modem state changed from CRASH EXIT to SILENT RESET"), 1);
}

// Each departure from online is counted once, on the monitor thread, before its change reaches
// any listener: a listener sees the count that includes the change it is told about.
TEST_F(ModemStateMonitorTest, DeparturesFromOnlineAreCountedBeforeListenersHearOfThem) {
  // Under mutex_; shared, since the callback may outlive this body until TearDown.
  auto counts = std::make_shared<std::vector<uint64_t>>();
  // This second listener runs alongside the one from SetUp and records the count of ended sessions
  // at each change.
  ASSERT_TRUE(monitor_
                  ->RegisterModemStateCallback([this, counts](auto, auto) {
                    {
                      std::lock_guard lock(mutex_);
                      counts->push_back(monitor_->ModemSessionsEnded());
                    }
                    changed_.notify_all();
                  })
                  .ok());
  // The next state is set only once this listener has heard of the last change.
  auto wait_for_counts = [&](size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return counts->size() >= n; });
  };
  sim_.SetBootState(sim::kOnline);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  // 2: the ONLINE and RPC_READY changes that follow Start.
  ASSERT_TRUE(wait_for_counts(2));
  sim_.SetBootState(sim::kCrashExit);
  ASSERT_TRUE(wait_for_counts(3));
  sim_.SetBootState(sim::kBooting);
  ASSERT_TRUE(wait_for_counts(4));
  sim_.SetBootState(sim::kOnline);
  // 6, because ONLINE again brings ONLINE and then RPC_READY.
  ASSERT_TRUE(wait_for_counts(6));
  sim_.SetBootState(sim::kOffline);
  ASSERT_TRUE(wait_for_counts(7));
  // The lock is held to the end, so counts cannot change while it is checked.
  std::lock_guard lock(mutex_);
  // INVALID to ONLINE, RPC_READY, CRASH, BOOTING, ONLINE, RPC_READY, OFFLINE.
  EXPECT_EQ(*counts, (std::vector<uint64_t>{0, 0, 1, 1, 1, 1, 2}));
  // Two departures: RPC_READY to CRASH, then RPC_READY to OFFLINE. CRASH to BOOTING and BOOTING to
  // ONLINE add nothing.
  EXPECT_EQ(monitor_->ModemSessionsEnded(), 2u);
}

class CrashPauseTest : public ModemStateMonitorTest {
 protected:
  // Runs before SetUp, which copies crash_pause_ into the options.
  CrashPauseTest() { crash_pause_ = milliseconds(150); }
};

// The driver wakes no one while the state stays CRASH, so without the pause the monitor would
// read again after every short poll time-out.
TEST_F(CrashPauseTest, EveryReadInCrashIsFollowedByThePause) {
  sim_.SetBootState(sim::kCrashExit);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  ASSERT_TRUE(WaitForChanges(1));
  const int reads = checker_.reads();
  const auto start = std::chrono::steady_clock::now();
  // Three further reads are separated by at least two pauses, so at least 2 × 150 = 300 ms pass.
  ASSERT_TRUE(checker_.WaitForReads(reads + 3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * crash_pause_);
  // Repeated reads in CRASH announce nothing further.
  EXPECT_EQ(changes(), (std::vector<Change>{{kInvalid, kCrash}}));
}

TEST_F(ModemStateMonitorTest, UnknownRawStateIsLoggedAndNotAnnounced) {
  sim_.SetBootState(sim::kBooting);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  ASSERT_TRUE(WaitForChanges(1));
  // Raw 7 is outside the known states (see the mapping cases).
  sim_.SetBootState(7);
  ASSERT_TRUE(log_.WaitFor("State Monitor: Invalid modem state 7"));
  // The unknown state resets the stored state to INVALID without announcing it. So the next
  // BOOTING is announced again as from INVALID, giving two equal changes and two log lines.
  EXPECT_EQ(monitor_->GetModemState(), kInvalid);
  sim_.SetBootState(sim::kBooting);
  ASSERT_TRUE(WaitForChanges(2));
  EXPECT_EQ(changes(), (std::vector<Change>{{kInvalid, kBooting}, {kInvalid, kBooting}}));
  EXPECT_EQ(log_.Count("Modem state changed from INVALID to BOOTING"), 2);
}

TEST_F(ModemStateMonitorTest, GoneSimulatorReadsOfflineAndIsFollowedWhenBack) {
  sim_.SetBootState(sim::kOnline);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  ASSERT_TRUE(WaitForChanges(2));
  // With the nodes closed, the monitor reads OFFLINE.
  sim_.CloseNodes(/*boot_node_too=*/true);
  ASSERT_TRUE(WaitForChanges(3));
  // The state is set before reopening, so the first read after reopening already sees BOOTING.
  sim_.SetBootState(sim::kBooting);
  ASSERT_TRUE(sim_.ReopenNodes(&error_)) << error_;
  ASSERT_TRUE(WaitForChanges(4));
  EXPECT_EQ(changes()[2], Change(kRpcReady, kOffline));
  EXPECT_EQ(changes()[3], Change(kOffline, kBooting));
}

TEST_F(ModemStateMonitorTest, StopEndsAMonitorWaitingForTheDriver) {
  sim_.SetBootState(sim::kOnline);
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  ASSERT_TRUE(WaitForChanges(2));  // now waiting without a time-out
  // The monitor is blocked on the driver with no time-out, and Stop must still return. A second
  // Stop is also OK.
  EXPECT_EQ(monitor_->Stop(), pw::OkStatus());
  EXPECT_EQ(log_.Count("Stop modem state monitoring"), 1);
  EXPECT_EQ(monitor_->Stop(), pw::OkStatus());
}

TEST_F(ModemStateMonitorTest, MissingBootNodeEndsTheMonitor) {
  sim_.Stop();
  // Start still succeeds: the missing node shows only in the log, and the state stays INVALID.
  ASSERT_EQ(monitor_->Start(), pw::OkStatus());
  EXPECT_TRUE(log_.WaitFor("Failed to open MODEM_BOOT ioctl node"));
  EXPECT_EQ(monitor_->GetModemState(), kInvalid);
}

TEST(ModemStateCheckerTest, ReadsTheBootNode) {
  corvane::testing::TempRoot root;
  corvane_platform_core::testing::LogCapture log;
  ModemStateCheckerKesto checker;
  // fd -1 gives NotFound. PollState with no simulator gives Internal. Each failure is also logged.
  EXPECT_EQ(checker.PollStateKesto(-1).status(), pw::Status::NotFound());
  EXPECT_TRUE(log.WaitFor("Failed to poll modem state, MODEM_BOOT ioctl fd is invalid!"));
  EXPECT_EQ(checker.PollState().status(), pw::Status::Internal());
  EXPECT_TRUE(log.WaitFor("Failed to poll modem state, MODEM_BOOT ioctl node open fail!"));

  sim::ModemSim modem;
  ASSERT_TRUE(modem.Start());
  // SILENT RESET maps to CRASH.
  modem.SetBootState(sim::kSilentReset);
  pw::Result<ModemStateTypeCommon> state = checker.PollState();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, kCrash);
}

struct MappingCase {
  int raw;
  ModemStateTypeCommon common;
  const char* name;
};

// Prints a case by its raw value only.
void PrintTo(const MappingCase& c, std::ostream* os) { *os << "raw " << c.raw; }

class KestoStateMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(KestoStateMappingTest, Maps) {
  EXPECT_EQ(MapKestoModemState(GetParam().raw), GetParam().common);
  EXPECT_STREQ(KestoModemStateName(GetParam().raw), GetParam().name);
}

// Raw 6, 7 and -1 all map to INVALID with the name "INVALID". 1 and 2 both map to CRASH but keep
// their own names.
INSTANTIATE_TEST_SUITE_P(
    RawStates, KestoStateMappingTest,
    ::testing::Values(MappingCase{0, kOffline, "OFFLINE"}, MappingCase{1, kCrash, "SILENT RESET"},
                      MappingCase{2, kCrash, "CRASH EXIT"}, MappingCase{3, kBooting, "BOOTING"},
                      MappingCase{4, kOnline, "ONLINE"}, MappingCase{5, kRpcReady, "RPC_READY"},
                      MappingCase{6, kInvalid, "INVALID"}, MappingCase{7, kInvalid, "INVALID"},
                      MappingCase{-1, kInvalid, "INVALID"}),
    corvane::testing::FieldName<&MappingCase::raw>());

}  // namespace
}  // namespace norrel_modem::kesto
