// The GNSS blanking conversion and the RIL sender, over a scripted RIL client.
#include "corvane_platform/kesto/gnss_coex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {
namespace {

using namespace std::chrono_literals;
using corvane_platform_core::testing::LogCapture;
using Rat = KestoGnssBlankingRAT;

// Each line is put under a header line of "5", so every case also checks that the header is read
// and that exactly one record comes out. "N41,2.7" keeps 2, so a fractional value is cut to its
// whole part. A third field is ignored, and spaces and a trailing carriage return around the
// fields are trimmed.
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
  // The expected bytes show every field after the first two bytes as a 16-bit little-endian value,
  // so -2 becomes 0xfe, 0xff and band 41 becomes 41, 0.
  EXPECT_EQ(EncodeGnssBlankingRecord({Rat::kTwoBandsWithN, 41, 2, 3, -2}),
            (std::array<uint8_t, 10>{5, 1, 41, 0, 2, 0, 3, 0, 0xfe, 0xff}));
}

// A negative header is accepted. After it, every line but the last is refused: a blank line, a
// single field, an empty value or band, an unknown band letter, a non-number, an overflowing
// 1e400, an out-of-range 40000 and a nan. Only "B3,1" survives, and each refusal is logged at
// ERROR level.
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
    // Only "7" parses: a valid header with no records is a valid file, while an empty file, a
    // non-numeric header and a header of 99999 are refused.
    EXPECT_EQ(refused.valid, std::string_view(text) == "7");
    EXPECT_TRUE(refused.records.empty());
  }
}

// A RIL client whose answers the test scripts: each send is answered inline, held until the test
// answers it, or not answered at all.
class ScriptedRil : public RilClientHelper {
 public:
  // One entry per send, recorded whatever the mode, so tests can count sends and check their
  // bytes.
  struct Sent {
    unsigned int request;
    std::vector<uint8_t> data;
    bool plain_send;  // the five-argument send, whose hint is the library's 255
    unsigned int hint;
  };
  // kInline calls the callback from inside Send, as a library answering inside its send would.
  // kSilent never answers. kHold keeps the callback until AnswerHeld is called.
  enum class Mode { kInline, kSilent, kHold };

  bool Init() override { return true; }
  void Release() override {}
  // Returning this gives a non-null handle, so code that treats a null handle as failure carries
  // on.
  void* Open() override { return this; }
  void* Open(const char*) override { return this; }
  int Close(void*) override { return 0; }
  int Reconnect(void*) override { return 0; }
  int Send(void* handle, unsigned int request, void* data, unsigned long length,
           RilClientResponseCallback callback) override PW_LOCKS_EXCLUDED(mutex) {
    // The five-argument send is recorded with hint 255, the value the loaded library's plain send
    // passes.
    return Record(handle, request, data, length, callback, 255, true);
  }
  int Send(void* handle, unsigned int request, void* data, unsigned long length,
           RilClientResponseCallback callback, unsigned int hint) override
      PW_LOCKS_EXCLUDED(mutex) {
    return Record(handle, request, data, length, callback, hint, false);
  }
  int RegisterUnsolicitedResponseHandler(void*, RilClientUnsolicitedCallback) override { return 0; }
  int SetIndicationFilter(void*, int*, unsigned long) override { return 0; }

  // Returns a copy taken under the lock, so callers can index it while other threads keep sending.
  std::vector<Sent> sent() const PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    return sent_;
  }
  void ClearSent() PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    sent_.clear();
  }
  void SetMode(Mode new_mode) PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    mode = new_mode;
  }
  void SetResult(int new_result) PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    result = new_result;
  }
  // Blocks until at least `count` sends are recorded. Record notifies `changed` after each send.
  void WaitForSends(size_t count) PW_LOCKS_EXCLUDED(mutex) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return sent_.size() >= count; });
  }
  // Answers the i-th send that was held, from the test's thread, as the library's thread would.
  void AnswerHeld(size_t i, int status) PW_LOCKS_EXCLUDED(mutex) {
    // held_.at throws when fewer than i + 1 sends were held.
    Held answer;
    {
      std::lock_guard lock(mutex);
      answer = held_.at(i);
    }
    // The callback runs outside this object's lock, because it enters RilRequestHelper::Response,
    // which takes its own locks.
    answer.callback(answer.request, status, nullptr, 0, answer.hint);
  }

 private:
  struct Held {
    unsigned int request;
    unsigned int hint;
    RilClientResponseCallback callback;
  };

  // The data is copied at once, since the caller's buffer is only valid during the send.
  int Record(void*, unsigned int request, void* data, unsigned long length,
             RilClientResponseCallback callback, unsigned int hint, bool plain) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    int answer;
    {
      std::lock_guard lock(mutex);
      sent_.push_back({request, std::vector<uint8_t>(bytes, bytes + length), plain, hint});
      changed.notify_all();
      if (mode == Mode::kSilent) return 0;
      if (mode == Mode::kHold) {
        held_.push_back({request, hint, callback});
        return 0;
      }
      answer = result;
    }
    // In inline mode the answer arrives before SendOnce starts waiting. SendOnce has already set
    // done_ by then, so its wait returns at once.
    callback(request, answer, nullptr, 0, hint);
    return 0;
  }

  mutable pw::sync::Mutex mutex;
  pw::sync::ConditionVariable changed;
  std::vector<Sent> sent_ PW_GUARDED_BY(mutex);
  std::vector<Held> held_ PW_GUARDED_BY(mutex);
  Mode mode PW_GUARDED_BY(mutex) = Mode::kInline;
  int result PW_GUARDED_BY(mutex) = 0;
};

class GnssCoexLoadTest : public ::testing::Test {
 protected:
  // With a 50 ms response wait, a silent send fails quickly. Setting `second` to 1 ms makes each
  // 5-second retry pause take 5 ms.
  GnssCoexLoadTest() {
    options_.ril.response_wait = 50ms;
    options_.ril.second = 1ms;
  }
  int Load() {
    // The scripted RIL serves as both client and handle. The helper's constructor makes it the
    // receiver of answers, and its destructor at the end of Load clears that, so each Load starts
    // fresh.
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
  // The vendor file is ignored when the data file exists: only three sends go out. Request 227
  // carries the header 5 as two bytes, and request 226 carries each record; the blank line yields
  // none.
  EXPECT_EQ(Load(), 0);
  ASSERT_EQ(ril_.sent().size(), 3u);
  EXPECT_EQ(ril_.sent()[0].request, 227u);
  EXPECT_EQ(ril_.sent()[0].data, (std::vector<uint8_t>{5, 0}));
  EXPECT_EQ(ril_.sent()[1].request, 226u);
  EXPECT_EQ(ril_.sent()[1].data, (std::vector<uint8_t>{2, 1, 3, 0, 10, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ril_.sent()[2].data, (std::vector<uint8_t>{5, 1, 41, 0, 2, 0, 3, 0, 1, 0}));
}

TEST_F(GnssCoexLoadTest, VendorFileAndMissingFiles) {
  // Returns 8 when neither file exists.
  EXPECT_EQ(Load(), 8);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to read any GNSS coex configuration file"));
  root_.WriteFile(kGnssBlankingVendorFile, "9\n1800,1");
  EXPECT_EQ(Load(), 0);
  ASSERT_EQ(ril_.sent().size(), 2u);
  EXPECT_EQ(ril_.sent()[0].data, (std::vector<uint8_t>{9, 0}));
  root_.WriteFile(kGnssBlankingDataFile, "not a number\nB3,1");
  // A data file with a bad header gives 8, even though the vendor file is valid. No sends are
  // added, so the vendor file is not used in its place.
  EXPECT_EQ(Load(), 8);
  EXPECT_EQ(ril_.sent().size(), 2u);
}

TEST_F(GnssCoexLoadTest, SilentRilStillProcessesTheWholeFile) {
  ril_.SetMode(ScriptedRil::Mode::kSilent);
  root_.WriteFile(kGnssBlankingDataFile, "5\nB3,10\nB4,11\n");
  // Each unanswered send times out once and is not retried, and Load still reports 0.
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(ril_.sent().size(), 3u);  // one send each: no answer is not a retry
}

TEST_F(GnssCoexLoadTest, RetryAnswersAreSentTwelveTimesWithinTheBudget) {
  ril_.SetResult(kRilResultRetry);
  RilRequestHelper helper(&ril_, &ril_, options_.ril);
  uint8_t data[2] = {1, 0};
  const auto start = std::chrono::steady_clock::now();
  // With a budget of 60, remaining is checked as 60, 55, … 5. At the twelfth send it is 5, which
  // is below 6, so Send returns after 12 sends and 11 pauses of 5 ms.
  EXPECT_EQ(helper.Send(227, data, 2, 60), kRilResultRetry);
  EXPECT_EQ(ril_.sent().size(), 12u);
  // 11 pauses of 5 "seconds" (1 ms each here).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
  ril_.ClearSent();
  // A budget of 5 is already below 6 after the first send, so no retry happens. A negative budget
  // is refused before anything is sent.
  EXPECT_EQ(helper.Send(227, data, 2, 5), kRilResultRetry);
  EXPECT_EQ(ril_.sent().size(), 1u);
  EXPECT_EQ(helper.Send(227, data, 2, -1), kRilResultInvalidBudget);
  EXPECT_EQ(ril_.sent().size(), 1u);
}

TEST_F(GnssCoexLoadTest, EverySendIsThePlainSendWithTheLibrarysHint) {
  ril_.SetResult(kRilResultRetry);
  root_.WriteFile(kGnssBlankingDataFile, "5\nB3,10\n");
  EXPECT_EQ(Load(), 0);
  // Load returns 0 even when every answer to both requests asks for a retry.
  ASSERT_EQ(ril_.sent().size(), 24u);  // both requests retried 12 times
  for (const ScriptedRil::Sent& sent : ril_.sent()) {
    EXPECT_TRUE(sent.plain_send);
    EXPECT_EQ(sent.hint, 255u);
  }
}

// Answers are told apart by their request id only: an answer completes the waiting send when the
// ids match, and is dropped when no send of that id waits.
TEST_F(GnssCoexLoadTest, AnAnswerCompletesOnlyAWaitingSendOfItsRequest) {
  struct Case {
    const char* what;
    unsigned int first, second;  // the request that times out, then the one that waits
    bool second_waits;           // whether the late answer comes while the second send waits
    int second_result;
  };
  const Case cases[] = {
      {"a late 226 answer completes the next 226 send", 226, 226, true, 0},
      {"a late 227 answer does not complete a waiting 226 send", 227, 226, true,
       kRilResultNoResponse},
      {"an answer that finds no send waiting is dropped", 226, 226, false, kRilResultNoResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRil ril;
    ril.SetMode(ScriptedRil::Mode::kHold);
    // Each case builds its own client and helper, so the new helper becomes the receiver and held
    // sends from an earlier case never reach it.
    RilRequestHelper helper(&ril, &ril, {.response_wait = 200ms, .second = 1ms});
    uint8_t data[2] = {};
    logs_.Clear();
    // A budget of 0 sends once: no answer is not a retry.
    EXPECT_EQ(helper.Send(c.first, data, 2, 0), kRilResultNoResponse);
    if (!c.second_waits) {
      // Answering after the first send returned finds waiting_ cleared, so the answer is dropped
      // and logged.
      ril.AnswerHeld(0, 0);
      EXPECT_TRUE(
          logs_.AnyContains("Dropped a RIL response to request " + std::to_string(c.first)));
    }
    auto second = std::async(std::launch::async, [&] { return helper.Send(c.second, data, 2, 0); });
    // The second send is recorded only after SendOnce has set waiting_ and the expected request.
    // Answering after this point therefore reaches a send that is waiting.
    ril.WaitForSends(2);
    // This answers the first send's held callback, which carries c.first's request id. It
    // completes the second send only when that id matches c.second.
    if (c.second_waits) ril.AnswerHeld(0, 0);
    EXPECT_EQ(second.get(), c.second_result);
    EXPECT_EQ(logs_.AnyContains("Dropped a RIL response"), c.second_result != 0);
  }
}

TEST(RilClientHelperTest, MissingLibraryFailsEveryOperation) {
  LogCapture logs;
  RilClientHelperDLImpl helper("libkestoril-client-does-not-exist.so");
  // dlopen fails, so the library handle stays null. Every operation then returns nullptr or 1
  // without calling into the library.
  EXPECT_FALSE(helper.Init());
  EXPECT_EQ(helper.Open(), nullptr);
  EXPECT_EQ(helper.Send(nullptr, 227, nullptr, 0, nullptr), 1);
  EXPECT_EQ(helper.Close(nullptr), 1);
  EXPECT_TRUE(logs.AnyContains("RilClientHelperDLImpl::Init error: dlopen failure"));
}

}  // namespace
}  // namespace norrel_modem::kesto
