// The GNSS blanking conversion and the RIL sender, over a scripted RIL client.
#include "corvane_platform/kesto/gnss_coex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {
namespace {

using namespace std::chrono_literals;
using corvane_platform_core::testing::LogCapture;
using Rat = KestoGnssBlankingRAT;

TEST(GnssCoexParseTest, ConversionTable) {
  struct Case {
    const char* line;
    GnssBlankingRecord record;
  };
  const Case cases[] = {
      {"B3,10", {Rat::kBBand, 3, 10, 0, 0}},
      {"b66,-7", {Rat::kBBand, 66, -7, 0, 0}},
      {"N41,2.7,B3,1", {Rat::kTwoBandsWithN, 41, 2, 3, 1}},
      {"B1,5,n78,6", {Rat::kTwoBandsWithN, 1, 5, 78, 6}},
      {"B1,5,B3,6", {Rat::kTwoBands, 1, 5, 3, 6}},
      {"n77,4", {Rat::kNBand, 77, 4, 0, 0}},
      {"900,1", {Rat::kNamedBand, 3, 1, 0, 0}},
      {"450,1", {Rat::kNamedBand, 4, 1, 0, 0}},
      {"1800,2", {Rat::kNamedBand, 1, 2, 0, 0}},
      {"1900,2", {Rat::kNamedBand, 2, 2, 0, 0}},
      {"480,2", {Rat::kNamedBand, 5, 2, 0, 0}},
      {"850,2", {Rat::kNamedBand, 6, 2, 0, 0}},
      {"700,2", {Rat::kNamedBand, 0, 2, 0, 0}},
      {"B3,10,N41", {Rat::kBBand, 3, 10, 0, 0}},  // three fields count as two
      {" B3 , 10 \r", {Rat::kBBand, 3, 10, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const GnssCoexConfig config = ParseGnssCoexConfig(std::string("5\n") + c.line + "\n");
    ASSERT_TRUE(config.valid);
    EXPECT_EQ(config.header, 5);
    ASSERT_EQ(config.records.size(), 1u);
    EXPECT_EQ(config.records[0], c.record);
  }
  EXPECT_EQ(EncodeGnssBlankingRecord({Rat::kTwoBandsWithN, 41, 2, 3, -2}),
            (std::array<uint8_t, 10>{5, 1, 41, 0, 2, 0, 3, 0, 0xfe, 0xff}));
}

TEST(GnssCoexParseTest, RefusedLinesAndFiles) {
  LogCapture logs;
  const GnssCoexConfig config = ParseGnssCoexConfig(
      "-3\n\nB3\nB1,,B3,1\nB1,1,B3,\nBx,1\nB3,ten\nB3,1e400\nB3,40000\nN1,nan\nB3,1\n");
  ASSERT_TRUE(config.valid);
  EXPECT_EQ(config.header, -3);
  ASSERT_EQ(config.records.size(), 1u);
  EXPECT_EQ(config.records[0], (GnssBlankingRecord{Rat::kBBand, 3, 1, 0, 0}));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Invalid GNSS coex config line - B3"));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Invalid band1 GNSS coex configuration - B1,,B3,1"));
  EXPECT_TRUE(logs.Has(android::base::ERROR, "Invalid band1 GNSS coex configuration - Bx,1"));

  // A file without its first value, or with nothing, is refused; nothing throws.
  for (const char* text : {"", "\n\n", "abc\nB3,1", "99999\nB3,1", "7"}) {
    SCOPED_TRACE(text);
    const GnssCoexConfig refused = ParseGnssCoexConfig(text);
    EXPECT_EQ(refused.valid, std::string_view(text) == "7");
    EXPECT_TRUE(refused.records.empty());
  }
}

// A RIL client whose answers the test scripts: each send is answered inline, later from another
// thread, or not at all.
class ScriptedRil : public RilClientHelper {
 public:
  struct Sent {
    unsigned int request;
    std::vector<uint8_t> data;
  };
  enum class Mode { kInline, kSilent, kLateThenInline };

  bool Init() override { return true; }
  void Release() override {}
  void* Open() override { return this; }
  void* Open(const char*) override { return this; }
  int Close(void*) override { return 0; }
  int Reconnect(void*) override { return 0; }
  int Send(void* handle, unsigned int request, void* data, unsigned long length,
           RilClientResponseCallback callback) override {
    return Send(handle, request, data, length, callback, 255);
  }
  int Send(void*, unsigned int request, void* data, unsigned long length,
           RilClientResponseCallback callback, unsigned int hint) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard lock(mutex);
    sent_.push_back({request, std::vector<uint8_t>(bytes, bytes + length)});
    if (mode == Mode::kSilent) return 0;
    if (mode == Mode::kLateThenInline && sent_.size() == 1) {
      // The first answer comes after its sender gave up, while the next request waits.
      late = std::thread([=, this] {
        for (;;) {
          {
            std::lock_guard wait(mutex);
            if (sent_.size() >= 2) break;
          }
          std::this_thread::sleep_for(1ms);
        }
        callback(request, 0, nullptr, 0, hint);
      });
      return 0;
    }
    callback(request, result, nullptr, 0, hint);
    return 0;
  }
  int RegisterUnsolicitedResponseHandler(void*, RilClientUnsolicitedCallback) override { return 0; }
  int SetIndicationFilter(void*, int*, unsigned long) override { return 0; }

  ~ScriptedRil() override {
    if (late.joinable()) late.join();
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex);
    return sent_;
  }
  void ClearSent() {
    std::lock_guard lock(mutex);
    sent_.clear();
  }
  void SetMode(Mode new_mode) {
    std::lock_guard lock(mutex);
    mode = new_mode;
  }
  void SetResult(int new_result) {
    std::lock_guard lock(mutex);
    result = new_result;
  }

  mutable pw::sync::Mutex mutex;
  std::vector<Sent> sent_ PW_GUARDED_BY(mutex);
  Mode mode PW_GUARDED_BY(mutex) = Mode::kInline;
  int result PW_GUARDED_BY(mutex) = 0;
  std::thread late;
};

class GnssCoexLoadTest : public ::testing::Test {
 protected:
  GnssCoexLoadTest() {
    options_.ril.response_wait = 50ms;
    options_.ril.second = 1ms;
  }
  int Load() {
    RilRequestHelper helper(&ril_, &ril_, options_.ril);
    return LoadGnssCoexConfig(&helper, options_);
  }

  corvane::testing::TempRoot root_;
  ScriptedRil ril_;
  GnssCoexOptions options_;
  LogCapture logs_;
};

TEST_F(GnssCoexLoadTest, FileBecomesTheTwoRequests) {
  root_.WriteFile(kGnssBlankingVendorFile, "9\nB1,1");
  root_.WriteFile(kGnssBlankingDataFile, "5\nB3,10\n\nN41,2.7,B3,1\n");
  EXPECT_EQ(Load(), 0);
  ASSERT_EQ(ril_.sent().size(), 3u);
  EXPECT_EQ(ril_.sent()[0].request, 227u);
  EXPECT_EQ(ril_.sent()[0].data, (std::vector<uint8_t>{5, 0}));
  EXPECT_EQ(ril_.sent()[1].request, 226u);
  EXPECT_EQ(ril_.sent()[1].data, (std::vector<uint8_t>{2, 1, 3, 0, 10, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ril_.sent()[2].data, (std::vector<uint8_t>{5, 1, 41, 0, 2, 0, 3, 0, 1, 0}));
}

TEST_F(GnssCoexLoadTest, VendorFileAndMissingFiles) {
  EXPECT_EQ(Load(), 8);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to read any GNSS coex configuration file"));
  root_.WriteFile(kGnssBlankingVendorFile, "9\n1800,1");
  EXPECT_EQ(Load(), 0);
  ASSERT_EQ(ril_.sent().size(), 2u);
  EXPECT_EQ(ril_.sent()[0].data, (std::vector<uint8_t>{9, 0}));
  root_.WriteFile(kGnssBlankingDataFile, "not a number\nB3,1");
  EXPECT_EQ(Load(), 8);
  EXPECT_EQ(ril_.sent().size(), 2u);
}

TEST_F(GnssCoexLoadTest, SilentRilStillProcessesTheWholeFile) {
  ril_.SetMode(ScriptedRil::Mode::kSilent);
  root_.WriteFile(kGnssBlankingDataFile, "5\nB3,10\nB4,11\n");
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(ril_.sent().size(), 3u);  // one send each: no answer is not a retry
}

TEST_F(GnssCoexLoadTest, RetryAnswersAreSentTwelveTimesWithinTheBudget) {
  ril_.SetResult(kRilResultRetry);
  RilRequestHelper helper(&ril_, &ril_, options_.ril);
  uint8_t data[2] = {1, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(helper.Send(227, data, 2, 60), kRilResultRetry);
  EXPECT_EQ(ril_.sent().size(), 12u);
  // 11 pauses of 5 "seconds" (1 ms each here).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
  ril_.ClearSent();
  EXPECT_EQ(helper.Send(227, data, 2, 5), kRilResultRetry);
  EXPECT_EQ(ril_.sent().size(), 1u);
  EXPECT_EQ(helper.Send(227, data, 2, -1), kRilResultInvalidBudget);
  EXPECT_EQ(ril_.sent().size(), 1u);
}

TEST_F(GnssCoexLoadTest, LateAnswerDoesNotCompleteTheNextRequest) {
  ril_.SetMode(ScriptedRil::Mode::kLateThenInline);
  RilRequestHelper helper(&ril_, &ril_, {.response_wait = 300ms, .second = 1ms});
  uint8_t data[2] = {};
  EXPECT_EQ(helper.Send(226, data, 2, 60), kRilResultNoResponse);
  // The late answer of the first arrives while the next (never answered) send waits.
  ril_.SetMode(ScriptedRil::Mode::kSilent);
  const auto result = helper.Send(226, data, 2, 60);
  EXPECT_EQ(result, kRilResultNoResponse);
  ril_.late.join();
  EXPECT_TRUE(logs_.AnyContains("Dropped a RIL response to request 226"));
}

TEST(RilClientHelperTest, MissingLibraryFailsEveryOperation) {
  LogCapture logs;
  RilClientHelperDLImpl helper("libkestoril-client-does-not-exist.so");
  EXPECT_FALSE(helper.Init());
  EXPECT_EQ(helper.Open(), nullptr);
  EXPECT_EQ(helper.Send(nullptr, 227, nullptr, 0, nullptr), 1);
  EXPECT_EQ(helper.Close(nullptr), 1);
  EXPECT_TRUE(logs.AnyContains("RilClientHelperDLImpl::Init error: dlopen failure"));
}

}  // namespace
}  // namespace norrel_modem::kesto
