// The modem's own requests and indications over the legacy link, end to end: the simulator's legacy
// peer asks, the real daemon serves, the files land in the test's root.
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "trace_reader.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMds = "/data/vendor/radio/mds/";
constexpr std::string_view kTemp = "/data/vendor/radio/modem_temp_file/";
constexpr std::string_view kReport = "/data/vendor/modem_stat/debug.txt";
constexpr std::string_view kLogs = "/data/vendor/radio/extended_logs/";
constexpr char kTimeLine[] = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)";

std::string Str(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

uint32_t Fnv1a(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string Hex8(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "%08x", value);
  return text;
}

// A UE-capability file whose version (field 1, from byte 1) is a one-byte varint.
std::string UecapFile(uint8_t version, size_t size, char fill) {
  std::string bytes = {'\x08', static_cast<char>(version)};
  bytes.resize(size, fill);
  return bytes;
}

class LegacyServicesE2eTest : public E2eTest {
 protected:
  LegacyServicesE2eTest() {
    for (std::string_view dir :
         {kMds, kTemp, kLogs, std::string_view("/data/vendor/modem_stat/")}) {
      root_.MakeDirs(dir);
    }
  }
  ~LegacyServicesE2eTest() override { unsetenv("CORVANE_TRACE_CONFIG"); }

  void StartLegacySystem() {
    StartOnlineSystem({"--rpc-capability", "unsupported"});
    ASSERT_TRUE(daemon_->WaitForOutput("Set active handler to Legacy!")) << daemon_->Output();
  }
  bool SimSaid(std::string_view text, int count = 1) { return sim_->WaitForOutput(text, count); }
  // Every frame the simulator sent before has been served once the daemon answers this one: the
  // legacy link is read by one thread, one frame at a time.
  void Sync() {
    SimSteps("legacy request property-read sync.marker");
    ++syncs_;
    ASSERT_TRUE(SimSaid("legacy got response PropertyReadResponse", syncs_)) << sim_->Output();
  }
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

  int syncs_ = 0;
};

TEST_F(LegacyServicesE2eTest, ChunkedFileTransfers) {
  root_.WriteFile(Str(kMds, "multi.bin"), "the old multi");
  StartLegacySystem();
  // One chunk.
  SimSteps("legacy request file-write 1 one.bin 64 a single chunk");
  ASSERT_TRUE(SimSaid("legacy got response FileWriteResponse token=65536 result=0 file_result=0"))
      << sim_->Output();
  EXPECT_EQ(ReadFile(Str(kMds, "one.bin")), "a single chunk");
  EXPECT_FALSE(FileExists(Str(kTemp, "one.bin")));

  // Three chunks: the old file stays until the last one is in.
  SimSteps("legacy request file-chunk 1 multi.bin 12 0 abcd");
  SimSteps("legacy request file-chunk 1 multi.bin 12 4 efgh");
  ASSERT_TRUE(SimSaid("file_result=0", 3)) << sim_->Output();
  EXPECT_EQ(ReadFile(Str(kMds, "multi.bin")), "the old multi");
  // A wrong offset: result 3, the partial file kept.
  SimSteps("legacy request file-chunk 1 multi.bin 12 5 XXXX");
  ASSERT_TRUE(SimSaid("result=5 file_result=3")) << sim_->Output();
  EXPECT_EQ(ReadFile(Str(kTemp, "multi.bin")), "abcdefgh");
  SimSteps("legacy request file-chunk 1 multi.bin 12 8 ijkl");
  ASSERT_TRUE(SimSaid("file_result=0", 4)) << sim_->Output();
  EXPECT_EQ(ReadFile(Str(kMds, "multi.bin")), "abcdefghijkl");
  EXPECT_FALSE(FileExists(Str(kTemp, "multi.bin")));

  // Offset 0 restarts a transfer.
  SimSteps("legacy request file-chunk 1 again.bin 6 0 stale");
  SimSteps("legacy request file-chunk 1 again.bin 6 0 new");
  SimSteps("legacy request file-chunk 1 again.bin 6 3 abc");
  ASSERT_TRUE(SimSaid("file_result=0", 7)) << sim_->Output();
  EXPECT_EQ(ReadFile(Str(kMds, "again.bin")), "newabc");

  // Names that leave the directory.
  SimSteps("legacy request file-write 1 ../x 8 escape");
  SimSteps("legacy request file-write 1 /abs 8 escape");
  ASSERT_TRUE(SimSaid("result=5 file_result=2", 2)) << sim_->Output();
  EXPECT_FALSE(FileExists("/data/vendor/radio/x"));
  EXPECT_FALSE(FileExists("/abs"));
  EXPECT_EQ(daemon_->CountOutput("Bad file directory: 1"), 2);

  // The final copy fails (no room for the replacement's temporary name): the old file is whole.
  const std::string long_name(250, 'n');
  root_.WriteFile(Str(kMds, long_name), "old and whole");
  SimSteps("legacy request file-write 1 " + long_name + " 8 brand new contents");
  ASSERT_TRUE(SimSaid("result=5 file_result=1")) << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("File transfer failed.")) << daemon_->Output();
  EXPECT_EQ(ReadFile(Str(kMds, long_name)), "old and whole");

  // Read back and appended.
  SimSteps("legacy request file-append 1 multi.bin +mn");
  SimSteps("legacy request file-read 1 multi.bin 8 6");
  EXPECT_TRUE(SimSaid("legacy got response FileReadResponse token=")) << sim_->Output();
  EXPECT_TRUE(SimSaid("result=0 file_result=0 data=ijkl+m")) << sim_->Output();
}

TEST_F(LegacyServicesE2eTest, IndicationsWriteTheSameFilesAsTheRpcLink) {
  // With the RPC link active the legacy link is read too: both links, one daemon, one set of files.
  StartOnlineSystem();
  ASSERT_TRUE(WaitForFile(kActiveHandlerFile, "RPC"));

  // The same statistics dumps over each link.
  const char* const steps[] = {"- hello world", "6 WORLD", "14 !"};
  for (const char* step : steps) SimSteps(Str("rpc report ", step));
  ASSERT_TRUE(WaitForFile(kReport, std::string("hello WORLD\0\0\0!", 15)));
  const std::string over_rpc = ReadFile(kReport);
  root_.WriteFile(kReport, "");
  for (const char* step : steps) SimSteps(Str("legacy indication modemstat ", step));
  Sync();
  EXPECT_EQ(ReadFile(kReport), over_rpc);

  // An extended log: one line from each link, in one file.
  const std::string log = Str(kLogs, "extended_log_nas.txt");
  SimSteps("rpc logind nas - from rpc");
  ASSERT_TRUE(WaitUntil([&] { return FileExists(log) && ReadFile(log).ends_with("\n"); }));
  SimSteps("legacy indication extended-log nas from legacy");
  Sync();
  EXPECT_TRUE(std::regex_match(
      ReadFile(log), std::regex(std::string("from rpc") + kTimeLine + "from legacy" + kTimeLine)))
      << ReadFile(log);

  // Rotation: 1048576 bytes are kept, 1048577 are moved to ".old" first, on either link.
  const std::string exact(1048576, 'x');
  for (const char* link : {"rpc", "legacy"}) {
    SCOPED_TRACE(link);
    const bool rpc = std::string_view(link) == "rpc";
    auto send = [&](std::string_view text) {
      SimSteps(rpc ? Str("rpc logind big - ", text)
                   : Str("legacy indication extended-log big ", text));
    };
    const std::string big = Str(kLogs, "extended_log_big.txt");
    std::filesystem::remove(root_.Path(big + ".old"));
    root_.WriteFile(big, exact);
    send("kept");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(big).size() > exact.size() + 4; }));
    EXPECT_FALSE(FileExists(big + ".old"));
    EXPECT_EQ(ReadFile(big).rfind(exact + "kept", 0), 0u);

    root_.WriteFile(big, exact + "y");
    send("fresh");
    ASSERT_TRUE(WaitUntil([&] { return FileExists(big + ".old"); }));
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(big).starts_with("fresh"); }));
    EXPECT_EQ(ReadFile(big + ".old"), exact + "y");
    EXPECT_TRUE(std::regex_match(ReadFile(big), std::regex(std::string("fresh") + kTimeLine)));
  }
}

TEST_F(LegacyServicesE2eTest, UecapFileReadInBlocks) {
  const std::string file = UecapFile(5, 10000, 'd');
  root_.WriteFile("/vendor/firmware/uecapconfig/caps.binarypb", file);
  StartLegacySystem();
  SimSteps("legacy request uecap-read 3 caps.binarypb 20000 4096");
  ASSERT_TRUE(
      SimSaid("legacy uecap caps.binarypb got 10000 bytes in 3 blocks, offsets "
              "0,4096,8192, tokens 65536,65537,65538, fnv1a " +
              Hex8(Fnv1a(file))))
      << sim_->Output();
  EXPECT_TRUE(SimSaid("size=1808 last=1")) << sim_->Output();

  // The over-the-air copy wins with a higher version, not with an equal one.
  const std::string ota = UecapFile(7, 300, 'o');
  root_.WriteFile("/data/vendor/radio/ota_uecap/caps.binarypb", ota);
  SimSteps("legacy request uecap-read 3 caps.binarypb 300 256");
  ASSERT_TRUE(
      SimSaid("legacy uecap caps.binarypb got 300 bytes in 2 blocks, offsets 0,256, "
              "tokens 65537,65538, fnv1a " +
              Hex8(Fnv1a(ota))))
      << sim_->Output();
  root_.WriteFile("/data/vendor/radio/ota_uecap/caps.binarypb", UecapFile(5, 300, 'o'));
  SimSteps("legacy request uecap-read 3 caps.binarypb 300 300");
  ASSERT_TRUE(SimSaid("got 300 bytes in 1 blocks, offsets 0, tokens 65538, fnv1a " +
                      Hex8(Fnv1a(file.substr(0, 300)))))
      << sim_->Output();

  // A block size of 0 is refused rather than looped on.
  SimSteps("legacy request uecap-read 3 caps.binarypb 300 0");
  EXPECT_TRUE(SimSaid("legacy uecap caps.binarypb failed: result=3 uecap_result=3"))
      << sim_->Output();
  EXPECT_TRUE(daemon_->WaitForOutput("Invalid block size: 0"));
}

TEST_F(LegacyServicesE2eTest, PropertiesAndTemperatures) {
  root_.WriteFile("/sys/devices/platform/cp-tm1/cp_temp", "");
  StartLegacySystem();
  SimSteps("legacy request property-write vendor.modem.legacy on");
  ASSERT_TRUE(SimSaid("legacy got response PropertyWriteResponse token=65536 result=0"))
      << sim_->Output();
  SimSteps("legacy request property-read vendor.modem.legacy");
  EXPECT_TRUE(SimSaid("PropertyReadResponse token=65537 result=0 value=on")) << sim_->Output();
  SimSteps("legacy request property-read vendor.modem.missing");
  EXPECT_TRUE(SimSaid("PropertyReadResponse token=65538 result=7 value=")) << sim_->Output();

  SimSteps("legacy request temperature 1:1:45000 2:0:-5");
  ASSERT_TRUE(SimSaid("legacy got response TemperatureResponse token=65539")) << sim_->Output();
  EXPECT_EQ(ReadFile("/sys/devices/platform/cp-tm1/cp_temp"), "1 1 45000\n2 0 -5\n");
}

TEST_F(LegacyServicesE2eTest, TraceEventsLandInTheRecordedTrace) {
  const std::string trace = root_.Path("/legacy.perfetto-trace");
  root_.WriteFile(
      "/trace.cfg",
      "output " + trace + "\ndata_source android.norrel.modem_insight\n  deny 0x55667788\n");
  setenv("CORVANE_TRACE_CONFIG", root_.Path("/trace.cfg").c_str(), 1);
  StartLegacySystem();
  SimSteps("legacy indication events 5000 11223344@4200:0102 55667788@4300 11223344+150");
  Sync();
  const auto packets = perfetto_test::PacketsWithModemEvents(
      perfetto_test::DecodeTrace(perfetto_test::ReadFileBytes(trace)));
  ASSERT_EQ(packets.size(), 1u);
  const auto& events = packets[0].modem_events();
  ASSERT_EQ(events.events_size(), 2);
  EXPECT_EQ(events.events(0), std::string("\x44\x33\x22\x11\x01\x02", 6));
  EXPECT_EQ(events.events(1), std::string("\x44\x33\x22\x11", 4));
  ASSERT_EQ(events.event_time_nanos_size(), 2);
  // 800 ms before the batch arrived; the event with a time since the last entry gets modem time 0,
  // 5000 ms before the batch arrived: 4200 ms before the first (the difference is unsigned).
  EXPECT_EQ(events.event_time_nanos(1), static_cast<uint64_t>(-4'200'000'000LL));
  EXPECT_LE(events.event_time_nanos(0) + 800'000'000u, packets[0].timestamp());
  EXPECT_EQ(daemon_->CountOutput("Got event insight log indication"), 1);
}

}  // namespace
}  // namespace corvane::e2e
