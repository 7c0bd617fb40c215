/*
 * Exercises LegacyPeer, the simulated end of the legacy OsselMessage link. Frames from the daemon
 * go in through HandleFrame, and whatever the peer sends comes out through the fixture's send
 * callback, which records each frame and wakes WaitForSent. Control lines script the answers
 * (result, silence, delay, substituted token, holding and release). They also send indications,
 * requests and broken frames on their own, and start file and uecap transfers. The tests then
 * parse the recorded frames and the peer's log lines to check tokens, results, order and
 * reassembly.
 */
#include "corvane/legacy_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "legacy_handler/proto/ossel_message.pb.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace corvane::modem_sim {
namespace {

using namespace std::chrono_literals;
using ossel_message::OsselMessage;

class LegacyPeerTest : public ::testing::Test {
 protected:
  // Both callbacks only record under mutex_; the send callback also wakes WaitForSent and reports
  // every frame as sent.
  LegacyPeerTest()
      : peer_(
            [this](std::string_view frame) {
              std::lock_guard lock(mutex_);
              frames_.emplace_back(frame);
              changed_.notify_all();
              return true;
            },
            [this](std::string_view line) {
              std::lock_guard lock(mutex_);
              lines_.emplace_back(line);
            }) {}

  // A request of the daemon with the given token.
  std::string Request(uint32_t token, bool report = true) {
    // report picks a ModemStat report request, otherwise an ExtendedLog request; the token is what
    // the answer must echo.
    OsselMessage m;
    m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_REQUEST);
    m.set_token(token);
    if (report) {
      m.set_message_id(OsselMessage::kModemStatMessage);
      m.mutable_modem_stat_message()->mutable_modem_stat_report_request();
    } else {
      m.set_message_id(OsselMessage::kExtendedLogMessage);
      m.mutable_extended_log_message()->mutable_extended_log_request();
    }
    return m.SerializeAsString();
  }

  // Waits up to 10 s for count frames but also returns on timeout, which is why callers assert the
  // size. A frame that does not parse is kept as a cleared message, so the indices still match
  // frames_.
  std::vector<OsselMessage> WaitForSent(size_t count) PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(
        lock, 10s, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return frames_.size() >= count; });
    std::vector<OsselMessage> out;
    for (const std::string& f : frames_) {
      if (!out.emplace_back().ParseFromString(f)) out.back().Clear();
    }
    return out;
  }
  std::vector<std::string> Lines() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t SentCount() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

  // Declared before peer_, so the lock, condition and vectors that its callbacks touch are built
  // before it and destroyed after it.
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  std::vector<std::string> frames_ PW_GUARDED_BY(mutex_);
  std::vector<std::string> lines_ PW_GUARDED_BY(mutex_);
  LegacyPeer peer_;
};

TEST_F(LegacyPeerTest, AnswersRequestsWithTheirTokenAndRecordsThem) {
  // Scripts result 7 for ExtendedLog only; the ModemStat request keeps the default result 0.
  ASSERT_TRUE(peer_.RunCommand("answer ExtendedLog 7"));
  peer_.HandleFrame(Request(4));
  peer_.HandleFrame(Request(5, false));
  const auto sent = WaitForSent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type(), ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  EXPECT_EQ(sent[0].token(), 4u);
  EXPECT_EQ(sent[0].result(), 0);
  EXPECT_EQ(sent[1].token(), 5u);
  EXPECT_EQ(sent[1].result(), 7);
  ASSERT_TRUE(peer_.WaitFor("ExtendedLog", 1, 1s));
  // received() lists requests in arrival order, so entry 0 is the ModemStat request with token 4.
  EXPECT_EQ(peer_.received()[0].fields, "token=4");
  const auto lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "legacy got ModemStatReport token=4"),
            lines.end());
}

TEST_F(LegacyPeerTest, SilentLateAndWrongTokenAnswers) {
  // silent leaves token 1 unanswered, so only two frames go out although three requests arrive.
  ASSERT_TRUE(peer_.RunCommand("answer ModemStatReport silent"));
  peer_.HandleFrame(Request(1));
  // late:200:3 delays the ModemStat answer and sets its result to 3; token:99 makes the
  // ExtendedLog answer carry 99 instead of 3.
  ASSERT_TRUE(peer_.RunCommand("answer ModemStatReport late:200:3"));
  ASSERT_TRUE(peer_.RunCommand("answer ExtendedLog token:99"));
  // The immediate answer is queued first, so its order does not depend on how fast this runs.
  peer_.HandleFrame(Request(3, false));
  peer_.HandleFrame(Request(2));
  const auto sent = WaitForSent(2);
  ASSERT_EQ(sent.size(), 2u);
  // The late answer comes after the one sent at once.
  EXPECT_EQ(sent[0].token(), 99u);
  EXPECT_EQ(sent[1].token(), 2u);
  EXPECT_EQ(sent[1].result(), 3);
  EXPECT_EQ(SentCount(), 2u);
}

TEST_F(LegacyPeerTest, HeldAnswersGoOutReversed) {
  // With holding on, answers are kept back; WaitFor confirms that both requests arrived while none
  // was sent.
  ASSERT_TRUE(peer_.RunCommand("hold on"));
  peer_.HandleFrame(Request(10));
  peer_.HandleFrame(Request(11, false));
  ASSERT_TRUE(peer_.WaitFor("ExtendedLog", 1, 1s));
  EXPECT_EQ(SentCount(), 0u);
  // Sends the held answers last in, first out, so token 11 leads.
  ASSERT_TRUE(peer_.RunCommand("release-reverse"));
  const auto sent = WaitForSent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].token(), 11u);
  EXPECT_EQ(sent[1].token(), 10u);
}

// A request's own answer wins over "*" until a reset forgets both; a reset also sends what was
// held.
TEST_F(LegacyPeerTest, ResetForgetsScriptedAnswersAndHolding) {
  // Scripts result 5 for ModemStat and token 77 for the catch-all, and holding keeps token 1's
  // answer back until the reset.
  ASSERT_TRUE(peer_.RunCommand("answer ModemStatReport 5"));
  ASSERT_TRUE(peer_.RunCommand("answer * token:77"));
  ASSERT_TRUE(peer_.RunCommand("hold on"));
  peer_.HandleFrame(Request(1));
  ASSERT_TRUE(peer_.WaitFor("ModemStatReport", 1, 1s));
  EXPECT_EQ(SentCount(), 0u);
  ASSERT_TRUE(peer_.RunCommand("reset"));
  auto sent = WaitForSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].token(), 1u);
  EXPECT_EQ(sent[0].result(), 5);

  // After the reset neither script applies, so token 2 is echoed with result 0.
  peer_.HandleFrame(Request(2));
  sent = WaitForSent(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].token(), 2u);
  EXPECT_EQ(sent[1].result(), 0);

  // The catch-all works again once given anew, so token 3 comes back as 77.
  ASSERT_TRUE(peer_.RunCommand("answer * token:77"));
  peer_.HandleFrame(Request(3));
  sent = WaitForSent(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].token(), 77u);
}

TEST_F(LegacyPeerTest, SendsIndicationsRequestsAndBrokenFrames) {
  // The escaped \n in the text arrives as a real newline, and 2 becomes the log level.
  ASSERT_TRUE(peer_.RunCommand("indication userspace-log 2 a\\nb"));
  ASSERT_TRUE(peer_.RunCommand("request property-read ro.x"));
  ASSERT_TRUE(peer_.RunCommand("response 1234 7"));
  ASSERT_TRUE(peer_.RunCommand("truncated"));
  // raw sends the hex bytes 08 01 as they are.
  ASSERT_TRUE(peer_.RunCommand("raw 0801"));
  std::vector<OsselMessage> sent = WaitForSent(5);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].userspace_log_message().userspace_log_indication().log(), "a\nb");
  EXPECT_EQ(sent[0].userspace_log_message().userspace_log_indication().level(), 2u);
  EXPECT_EQ(sent[1].type(), ossel_message::OSSEL_MESSAGE_TYPE_REQUEST);
  EXPECT_EQ(sent[1].property_message().property_read_request().name(), "ro.x");
  EXPECT_EQ(sent[2].token(), 1234u);
  EXPECT_EQ(sent[2].result(), 7);
  {
    std::lock_guard lock(mutex_);
    OsselMessage cut;
    EXPECT_FALSE(cut.ParseFromString(frames_[3]));
    EXPECT_EQ(frames_[4], std::string("\x08\x01", 2));
  }
  // A length-delimited field 1 (0x0a) that claims 5 bytes with none following is recorded with
  // kind "bad".
  peer_.HandleFrame(std::string("\x0a\x05", 2));
  EXPECT_EQ(peer_.received().back().kind, "bad");
}

TEST_F(LegacyPeerTest, TheModemsFileRequestsAndTraceEvents) {
  // The 10 data bytes go out in writes of at most 4: abcd, efgh and ij at offsets 0, 4 and 8, with
  // tokens counting up from 0x10000, each naming the total 10 as max_data_size.
  ASSERT_TRUE(peer_.RunCommand("request file-write 4 sim.dat 4 abcdefghij"));
  ASSERT_TRUE(peer_.RunCommand("indication file-chunk 1 x.bin 9 3 xyz"));
  ASSERT_TRUE(peer_.RunCommand("request temperature 7:1:-40"));
  // Three events: token 11223344 at time 4200 with argument bytes 01 ff, one 10 ms after the
  // previous, and one with no time.
  ASSERT_TRUE(peer_.RunCommand("indication events 5000 11223344@4200:01ff aabbccdd+10 0a0b0c0d"));
  const std::vector<OsselMessage> sent = WaitForSent(6);
  ASSERT_EQ(sent.size(), 6u);
  const std::string chunks[] = {"abcd", "efgh", "ij"};
  for (int i = 0; i < 3; ++i) {
    const auto& w = sent[static_cast<size_t>(i)].file_message().file_write_request();
    EXPECT_EQ(sent[static_cast<size_t>(i)].message_id(), OsselMessage::kFileMessage);
    EXPECT_EQ(sent[static_cast<size_t>(i)].token(), 0x10000u + static_cast<uint32_t>(i));
    EXPECT_EQ(w.file_dir(), 4);
    EXPECT_EQ(w.max_data_size(), 10u);
    EXPECT_EQ(w.offset(), 4u * static_cast<uint32_t>(i));
    EXPECT_EQ(w.data(), chunks[i]);
  }
  EXPECT_EQ(sent[3].type(), ossel_message::OSSEL_MESSAGE_TYPE_INDICATION);
  EXPECT_EQ(sent[3].file_message().file_write_indication().offset(), 3u);
  const auto& sensor =
      sent[4].modem_temperature_message().modem_temperature_set_request().sensors(0);
  EXPECT_EQ(sensor.sensor_id(), 7u);
  EXPECT_TRUE(sensor.update());
  EXPECT_EQ(sensor.temperature(), -40);
  const auto& batch = sent[5].event_message().push_events_request();
  EXPECT_EQ(sent[5].message_id(), OsselMessage::kEventMessage);
  EXPECT_EQ(batch.request_timestamp_in_ms(), 5000);
  ASSERT_EQ(batch.events_size(), 3);
  // The event token is written little-endian ahead of its argument bytes.
  EXPECT_EQ(batch.events(0).encoded_message(), std::string("\x44\x33\x22\x11\x01\xff", 6));
  EXPECT_EQ(batch.events(0).timestamp_in_ms(), 4200);
  EXPECT_EQ(batch.events(1).time_in_ms_since_last_entry(), 10);
  EXPECT_EQ(batch.events(2).time_case(), ossel_message::EventEntry::TIME_NOT_SET);
}

TEST_F(LegacyPeerTest, UecapBlocksAreReassembled) {
  // Lines() is read right after the second block with no wait, so the summary must already be
  // logged when HandleFrame returns.
  ASSERT_TRUE(peer_.RunCommand("request uecap-read 3 caps 100 4"));
  auto block = [](uint32_t token, uint32_t offset, const std::string& data, bool last) {
    OsselMessage m;
    m.set_type(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
    m.set_token(token);
    m.set_result(ossel_message::OSSEL_RESULT_SUCCESS);
    auto* r = m.mutable_uecap_file_message()->mutable_uecap_file_read_response();
    r->set_offset(offset);
    r->set_data(data);
    r->set_last_block(last);
    return m.SerializeAsString();
  };
  // Blocks at offsets 0 and 4 with tokens 7 and 8; last_block on the second ends the read with 6
  // bytes in 2 blocks.
  peer_.HandleFrame(block(7, 0, "abcd", false));
  peer_.HandleFrame(block(8, 4, "ef", true));
  const auto lines = Lines();
  // FNV-1a of "abcdef".
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "legacy uecap caps got 6 bytes in 2 blocks, offsets 0,4, tokens 7,8, fnv1a "
                      "ff478a2a"),
            lines.end());
}

TEST_F(LegacyPeerTest, RefusesBadControlLines) {
  // Each refused line must also fill error, so no refusal goes unexplained.
  for (const char* line :
       {"answer", "answer X maybe", "answer X late:abc", "hold maybe", "indication nope",
        "indication userspace-log x text", "request property-read", "response x", "raw 0", "raw zz",
        "frobnicate", "request file-write 1 a 0 text", "request file-read 1 a x 1",
        "request temperature 1:2", "request uecap-read 3 caps", "indication events x",
        "indication events 5 nothex", "indication events 5 11223344:abc"}) {
    std::string error;
    EXPECT_FALSE(peer_.RunCommand(line, &error)) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

}  // namespace
}  // namespace corvane::modem_sim
