// The modem's tokenized trace events end to end: the simulator pushes events on PushEvents, the
// daemon writes them into a trace file recorded through CORVANE_TRACE_CONFIG (read back with
// protoc and our trace schema) and detokenizes them into its log; the tea flush reaches the
// modem.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "trace_reader.h"

namespace corvane::e2e {
namespace {

// The simulator's tokens (65599 hash of its format strings; "event list" prints them).
constexpr uint32_t kAttachToken = 0x34c83c8f;
// Tokens are compared as raw bytes of the trace, so each is also turned into its four wire bytes
// by Le32.
constexpr uint32_t kBeamToken = 0x64f5d5f9;
constexpr uint32_t kPlainToken = 0x2f4c67fd;
constexpr uint32_t kValueToken = 0x388a8390;

// Lays a token out least significant byte first; for example, 0x34c83c8f becomes the bytes 8f 3c
// c8 34.
std::string Le32(uint32_t token) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(token >> (8 * i)));
  return out;
}

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// What protoc makes of a trace file with our schema; empty when protoc is not there.
std::string ProtocDecode(const std::string& trace_path) {
  // TRACE_CHECK_PROTO_DIR is a string literal, so it joins the literals around it at compile time;
  // the trace file is fed to protoc on its standard input, and its errors are captured too.
  const std::string command = "protoc --decode=trace_check.Trace -I " TRACE_CHECK_PROTO_DIR
                              " " TRACE_CHECK_PROTO_DIR "/trace_check.proto < " +
                              trace_path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  // Reads the whole of protoc's output until fread returns 0 at end of stream.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class EventInsightE2eTest : public E2eTest {
 protected:
  // Set before any daemon starts, because Process::Start passes the test's own environment to the
  // child; the destructor unsets it, and the trace config too, so later tests in the same binary
  // do not inherit either.
  EventInsightE2eTest() { setenv("CORVANE_RPC_CAPABILITY_WAIT_MS", "3000", 1); }
  ~EventInsightE2eTest() override {
    unsetenv("CORVANE_RPC_CAPABILITY_WAIT_MS");
    unsetenv("CORVANE_TRACE_CONFIG");
  }

  // Records a trace of the daemon with `source_lines` under the modem data source.
  void TraceWith(const std::string& source_lines) {
    // The trace lands inside the test's root, so each test has its own file.
    trace_path_ = root_.Path("/trace.perfetto-trace");
    // The config names the output file and the modem data source; `source_lines` follow it as that
    // source's options, such as indented allow and deny lines.
    root_.WriteFile("/trace.cfg", "output " + trace_path_ +
                                      "\ndata_source android.norrel.modem_insight\n" +
                                      source_lines + "\n");
    // Must come before StartSystem, since the daemon reads its environment only when it is
    // started.
    setenv("CORVANE_TRACE_CONFIG", root_.Path("/trace.cfg").c_str(), 1);
  }

  // Order matters: the daemon must first see OFFLINE and the simulator must report its connection
  // before BootToOnline("OFFLINE") plays the later states; the Rpc handler line shows the daemon
  // is ready for pushed events.
  void StartSystem(const std::vector<std::string>& sim_args = {}) {
    StartSim("offline", sim_args);
    StartDaemon();
    ASSERT_TRUE(daemon_->WaitForOutput("Modem state changed from INVALID to OFFLINE"))
        << daemon_->Output();
    ASSERT_TRUE(sim_->WaitForOutput("connected /dev/oem_ipc3")) << sim_->Output();
    BootToOnline("OFFLINE");
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Rpc!")) << daemon_->Output();
  }

  // Pushes the simulator's sample events, one batch each, and waits for the last log line.
  void PushSamples() {
    // Four batches: attach and value with the current time, plain with no time, beam with a time
    // offset; "\\s" stands for a space in the simulator's step syntax.
    SimSteps("event push now attach 42 -97");
    SimSteps("event push none plain hello\\sworld");
    SimSteps("event push dt=-20 beam 7");
    SimSteps("event push now value -1 ab");
    // The value batch is sent last, so its log line is the one waited for before the tests read
    // the log or the trace.
    ASSERT_TRUE(daemon_->WaitForOutput("[MINT] Unable to parse trace: Value -1, name ab"))
        << daemon_->Output();
  }

  // Collects every modem event of every packet, in file order; each packet must carry one time per
  // event.
  std::vector<std::string> TracedEvents() {
    std::vector<std::string> events;
    const auto trace = perfetto_test::DecodeTrace(perfetto_test::ReadFileBytes(trace_path_));
    for (const auto& packet : perfetto_test::PacketsWithModemEvents(trace)) {
      EXPECT_EQ(packet.modem_events().events_size(), packet.modem_events().event_time_nanos_size());
      for (const auto& event : packet.modem_events().events()) events.push_back(event);
    }
    return events;
  }

  std::string trace_path_;
};

TEST_F(EventInsightE2eTest, PushedEventsReachTheTraceFilteredAndTheLogDetokenized) {
  // The plain event's token is denied, so it must be missing from the trace but still appear in
  // the log.
  TraceWith("  deny " + std::to_string(kPlainToken));
  StartSystem();
  ASSERT_TRUE(daemon_->WaitForOutput("recording a trace into " + trace_path_));
  PushSamples();

  // The log: pairs give the domain form, plain text the "Unable to parse" form.
  const std::string log = daemon_->Output();
  EXPECT_TRUE(Contains(log, "[Event Insight] Successfully got token database")) << log;
  EXPECT_TRUE(Contains(log, "[MINT] [Domain: LTE] [Token: 34c83c8f] [Timestamp: ")) << log;
  EXPECT_TRUE(Contains(log, "]: attach done on cell 42, rsrp -97 dBm")) << log;
  EXPECT_TRUE(Contains(log, "[MINT] Unable to parse trace: modem says hello world")) << log;
  EXPECT_TRUE(Contains(log, "[MINT] [Domain: NR] [Token: 64f5d5f9] [Timestamp: ")) << log;
  EXPECT_TRUE(Contains(log, "]: beam switch to 7")) << log;

  // The trace: every event but the denied one, whole, with its time.
  const std::vector<std::string> events = TracedEvents();
  // Four batches were pushed and one token is denied, which leaves attach, beam and value in that
  // order.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].substr(0, 4), Le32(kAttachToken));
  EXPECT_EQ(events[1].substr(0, 4), Le32(kBeamToken));
  // The literal is split so that the "\x02" escape does not take in "ab" as hex digits; the
  // explicit length 4 keeps the leading "\x01".
  EXPECT_EQ(events[2], Le32(kValueToken) + std::string("\x01\x02"
                                                       "ab",
                                                       4));

  const std::string decoded = ProtocDecode(trace_path_);
  // The checks above have already run, so only protoc's own view of the file is skipped.
  if (decoded.empty()) GTEST_SKIP() << "protoc not found";
  EXPECT_TRUE(Contains(decoded, "modem_events {")) << decoded;
  EXPECT_TRUE(Contains(decoded, "event_time_nanos: ")) << decoded;
  // protoc prints bytes that are not printable as octal escapes: this is Le32(kValueToken), with
  // 0x90 shown as \220 and 0x38 as '8', followed by the value event's 01 02 "ab".
  EXPECT_TRUE(Contains(decoded, "events: \"\\220\\203\\2128\\001\\002ab\"")) << decoded;
  // The denied plain event must be missing from the raw bytes as well as from the filtered list.
  EXPECT_FALSE(Contains(decoded, "hello world")) << decoded;
}

// One session records both the modem's events and the kernel-metrics event into one trace.
TEST_F(EventInsightE2eTest, OneTraceHoldsTheModemsEventsAndTheKernelMetrics) {
  // No allow or deny lines, so every modem event is kept; the category also turns on the
  // kernel-metrics track event.
  TraceWith("category tea_insight");
  StartSystem();
  PushSamples();
  const RunResult run = RunClient({"test", "-c", "kernel_metrics", "-a", "collect"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  ASSERT_TRUE(daemon_->WaitForOutput("kernel_metrics_main: ------ print kernel metrics ------"))
      << daemon_->Output();
  // All four pushed batches are traced, because nothing is denied.
  EXPECT_EQ(TracedEvents().size(), 4u);
  const auto trace = perfetto_test::DecodeTrace(perfetto_test::ReadFileBytes(trace_path_));
  const auto track_events = perfetto_test::PacketsWithTrackEvent(trace);
  ASSERT_FALSE(track_events.empty());
  EXPECT_EQ(track_events[0].track_event().name(), "ModemKernelMetrics");
}

TEST_F(EventInsightE2eTest, AnAllowListKeepsOnlyItsEvents) {
  // The beam token is given in decimal and the value token in hex, so both forms of a token are
  // read.
  TraceWith("  allow " + std::to_string(kBeamToken) + " 0x" + "388a8390\n  deny 0x388a8390");
  StartSystem();
  PushSamples();
  const std::vector<std::string> events = TracedEvents();
  // Allowed: beam and value; value is denied as well, and the deny list wins.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Le32(kBeamToken) + "\x0e");
}

TEST_F(EventInsightE2eTest, TeaFlushReachesTheModemWhichPushesWhatItKept) {
  StartSystem();
  // Added events are kept by the simulator rather than pushed; only a flush makes it push them.
  SimSteps("event add now rrc IDLE CONNECTED");
  SimSteps("event add dt=5 temp 41.5");
  const RunResult run = RunClient({"test", "-c", "tea", "-a", "flush"});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "TEA events flushed successfully!")) << run.output;
  // The client's success line alone does not show that the modem received the flush, so the
  // simulator's side is checked too.
  EXPECT_TRUE(sim_->WaitForOutput("rpc TriggerPushEvents answered OK")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("TEA events flush response: OK")) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("[Domain: RRC] [Token: 561b752a] [Timestamp: "));
  EXPECT_TRUE(daemon_->WaitForOutput("]: state IDLE -> CONNECTED")) << daemon_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("]: temperature 41.500000 C")) << daemon_->Output();
}

TEST_F(EventInsightE2eTest, TeaFlushWithASilentModemFailsAfterTheCallTimeOut) {
  StartSystem();
  SimSteps("event flush silent");
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = RunClient({"test", "-c", "tea", "-a", "flush"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The client still exits 0 and reports the failure only in its text.
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "TEA events flushing failed!")) << run.output;
  EXPECT_TRUE(sim_->WaitForOutput("rpc TriggerPushEvents (not answered)")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Sending RPC request to trigger TEA flush events"));
  EXPECT_TRUE(daemon_->WaitForOutput("TEA events flush response: DEADLINE_EXCEEDED"))
      << daemon_->Output();
  // The call must have waited before giving up, so a failure returned at once would fail this
  // test.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
}

TEST_F(EventInsightE2eTest, WithoutATokenDatabaseBatchesAreDroppedEachWithAnError) {
  // Tracing is on, so an empty trace shows that batches were dropped and not just left unrecorded.
  TraceWith("");
  StartSystem({"--no-token-db"});
  SimSteps("event push now attach 1 2");
  SimSteps("event push now beam 3");
  // One error line per batch: two pushes give a count of 2.
  EXPECT_TRUE(
      daemon_->WaitForOutput("Unable to get detokenizer for modem traces most likely due "
                             "to token database not available in radio.img",
                             2))
      << daemon_->Output();
  const std::string log = daemon_->Output();
  EXPECT_TRUE(Contains(log, "[TEA] Couldn't open file: ")) << log;
  EXPECT_FALSE(Contains(log, "[MINT]")) << log;
  EXPECT_TRUE(TracedEvents().empty());
}

TEST_F(EventInsightE2eTest, ExtremeTimesAreDatedWithoutOverflow) {
  TraceWith("");
  StartSystem();
  SimSteps("event request-time 9223372036854775807");
  SimSteps("event push t=-9223372036854775808 attach 1 2");
  SimSteps("event request-time -9223372036854775808");
  SimSteps("event push t=9223372036854775807 beam 5");
  // Dated before the epoch: shown as 0; dated past the int64 range: the largest time.
  EXPECT_TRUE(daemon_->WaitForOutput("[Token: 34c83c8f] [Timestamp: 0]: attach done on cell 1"))
      << daemon_->Output();
  // The log shows the time in milliseconds: 9223372036854775807 ns / 1000000 = 9223372036854.
  EXPECT_TRUE(daemon_->WaitForOutput("[Token: 64f5d5f9] [Timestamp: 9223372036854]: beam switch"))
      << daemon_->Output();
  const auto trace = perfetto_test::DecodeTrace(perfetto_test::ReadFileBytes(trace_path_));
  const auto packets = perfetto_test::PacketsWithModemEvents(trace);
  ASSERT_EQ(packets.size(), 2u);
  // The packet times are clamped in the same way as the log: 0 and the largest int64.
  EXPECT_EQ(packets[0].timestamp(), 0u);
  EXPECT_EQ(packets[1].timestamp(), 9223372036854775807u);
}

}  // namespace
}  // namespace corvane::e2e
