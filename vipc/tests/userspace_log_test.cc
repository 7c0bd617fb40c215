#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"

#include <gtest/gtest.h>

#include "vipc/services/userspace_log/proto/userspace_log.pb.h"
#include "vipc_test_support.h"

namespace vems::vipc {
namespace {

using norrel_modem::vipc::kOsselChannelId;
using norrel_modem::vipc::testing::AsBytes;
using norrel_modem::vipc::testing::LogCapture;
using norrel_modem::vipc::testing::RpcLinkTest;
using norrel_modem::vipc::testing::ScriptedService;

std::string Indication(uint32_t level, const std::string& log) {
  UserspaceLogIndication message;
  message.set_level(level);
  message.set_log(log);
  return message.SerializeAsString();
}

class UserspaceLogTest : public RpcLinkTest {
 protected:
  std::vector<std::string> EnabledNames() {
    std::vector<std::string> names;
    for (const std::string& payload : modem_.userspace_log.payloads(kUserspaceLogEnableMethodId)) {
      UserspaceLogEnableRequest request;
      EXPECT_TRUE(request.ParseFromString(payload));
      names.push_back(request.name());
    }
    return names;
  }
};

TEST_F(UserspaceLogTest, StreamedLinesAreLoggedAtTheirSeverity) {
  LogCapture logs;
  auto stream = modem_.OpenStream(kUserspaceLogServiceId, kUserspaceLogSentLogMethodId);
  struct Case {
    std::string message;
    android::base::LogSeverity severity;
    std::string line;
  };
  const Case cases[] = {
      {Indication(0, "e"), android::base::ERROR, "Modem: e"},
      {Indication(1, "i"), android::base::INFO, "Modem: i"},
      {Indication(2, "d"), android::base::DEBUG, "Modem: d"},
      {Indication(7, "seven"), android::base::DEBUG, "Modem: seven"},
      {"", android::base::ERROR, "Modem: "},  // neither field: level 0
      // Modem text cannot start a log line of its own.
      {Indication(1, "x\nE trisk: forged"), android::base::INFO, "Modem: x\\nE trisk: forged"},
      // Text that is not UTF-8 is kept, escaped, and cannot start a line of its own.
      {Indication(1, "caf\xe9\nI fake"), android::base::INFO, "Modem: caf\\xe9\\nI fake"},
      {"\x12\x05"
       "ab",
       android::base::ERROR, "Failed to parse UserspaceLogIndication payload. Size: 4"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(stream.Write(AsBytes(c.message)).ok());
  }
  WaitForDaemon();
  EXPECT_TRUE(logs.Has(android::base::INFO, "Got userspacelog client stream enable message!"));
  for (const Case& c : cases) {
    EXPECT_TRUE(logs.Has(c.severity, c.line)) << c.line;
  }
  EXPECT_TRUE(stream.active());  // an undecodable line does not end the stream
}

TEST_F(UserspaceLogTest, LinesBelowTheMinimumAreDropped) {
  LogCapture logs;
  android::base::ScopedLogSeverity info(android::base::INFO);
  auto stream = modem_.OpenStream(kUserspaceLogServiceId, kUserspaceLogSentLogMethodId);
  ASSERT_TRUE(stream.Write(AsBytes(Indication(2, "quiet"))).ok());
  ASSERT_TRUE(stream.Write(AsBytes(Indication(1, "loud"))).ok());
  WaitForDaemon();
  EXPECT_TRUE(logs.Has(android::base::INFO, "Modem: loud"));
  EXPECT_FALSE(logs.Has(android::base::DEBUG, "Modem: quiet"));
}

TEST_F(UserspaceLogTest, EveryLineOfTheEnableListIsSentUnchanged) {
  root_.WriteFile(kUserspaceLogEnableList, "first\n\n third\r\nlast");
  EXPECT_EQ(SendUserspaceLogEnableRequest(client(), kOsselChannelId, ""), pw::OkStatus());
  EXPECT_EQ(EnabledNames(), (std::vector<std::string>{"first", "", " third\r", "last"}));
  // An empty name is an empty request.
  EXPECT_EQ(modem_.userspace_log.payloads(kUserspaceLogEnableMethodId)[1], "");
}

TEST_F(UserspaceLogTest, RefusedLinesAreLoggedAndTheRestStillSent) {
  LogCapture logs;
  root_.WriteFile(kUserspaceLogEnableList, "a\nb\n");
  modem_.userspace_log.SetAnswer(kUserspaceLogEnableMethodId, {pw::Status::Unavailable(), ""});
  EXPECT_EQ(SendUserspaceLogEnableRequest(client(), kOsselChannelId, ""), pw::OkStatus());
  EXPECT_EQ(EnabledNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(logs.Count("Sending enable request ERROR!"), 2);
  EXPECT_TRUE(logs.Has(android::base::INFO, "Enabling modem userspace logging file a"));

  modem_.userspace_log.SetAnswer(kUserspaceLogEnableMethodId, {pw::OkStatus(), "", true});
  ExpectTimeOuts();
  EXPECT_EQ(SendUserspaceLogEnableRequest(client(), kOsselChannelId, ""), pw::OkStatus());
  EXPECT_EQ(logs.Count("Enable UserspaceLog request Error: DEADLINE_EXCEEDED"), 2);
}

TEST_F(UserspaceLogTest, NoEnableListSendsNothing) {
  LogCapture logs;
  EXPECT_EQ(SendUserspaceLogEnableRequest(client(), kOsselChannelId, ""), pw::OkStatus());
  EXPECT_TRUE(logs.Has(android::base::DEBUG, "Modem userspace logging config does not exist"));
  EXPECT_TRUE(modem_.userspace_log.requests().empty());
}

TEST_F(UserspaceLogTest, SetTypeMapsTheExactWords) {
  struct Case {
    std::string text;
    pw::Status expected;
    std::optional<std::string> payload;  // nothing: no call
  };
  const Case cases[] = {
      {"vendor", pw::OkStatus(), std::string()},
      {"adb", pw::OkStatus(), std::string("\x08\x01")},
      {"file", pw::OkStatus(), std::string("\x08\x02")},
      {"Vendor", pw::Status::InvalidArgument(), std::nullopt},
      {"", pw::Status::InvalidArgument(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t before = modem_.userspace_log.requests().size();
    EXPECT_EQ(SendUserspaceLogSetTypeRequest(client(), kOsselChannelId, c.text), c.expected);
    const auto payloads = modem_.userspace_log.payloads(kUserspaceLogSetTypeMethodId);
    if (c.payload) {
      ASSERT_FALSE(payloads.empty());
      EXPECT_EQ(payloads.back(), *c.payload);
    } else {
      EXPECT_EQ(modem_.userspace_log.requests().size(), before);
    }
  }
}

TEST_F(UserspaceLogTest, FileConfigCarriesTheActionOnlyForRemove) {
  EXPECT_EQ(SendUserspaceLogFileConfigRequest(client(), kOsselChannelId, "f.log", true),
            pw::OkStatus());
  EXPECT_EQ(SendUserspaceLogFileConfigRequest(client(), kOsselChannelId, "f.log", false),
            pw::OkStatus());
  EXPECT_EQ(modem_.userspace_log.payloads(kUserspaceLogFileConfigMethodId),
            (std::vector<std::string>{"\x0a\x05"
                                      "f.log",
                                      "\x0a\x05"
                                      "f.log\x10\x01"}));
}

TEST_F(UserspaceLogTest, CallsReturnTheModemsStatusOrTheCallError) {
  struct Case {
    ScriptedService::Answer answer;
    pw::Status expected;
    bool error_line;
  };
  const Case cases[] = {
      {{pw::Status::InvalidArgument(), ""}, pw::Status::InvalidArgument(), false},
      {{pw::OkStatus(), ""}, pw::OkStatus(), false},
      {{pw::OkStatus(), "", /*silent=*/true}, pw::Status::DeadlineExceeded(), true},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    modem_.userspace_log.SetAnswer(kUserspaceLogSetLogLevelMethodId, c.answer);
    SetCallTimeoutFor(c.answer);
    EXPECT_EQ(SendUserspaceLogSetLogLevelRequest(client(), kOsselChannelId, "Any Level 9"),
              c.expected);
    EXPECT_EQ(logs.Has(android::base::ERROR, "Set UserspaceLog request Error: DEADLINE_EXCEEDED!!"),
              c.error_line);
  }
  UserspaceLogSetLogLevelRequest sent;
  ASSERT_TRUE(sent.ParseFromString(
      modem_.userspace_log.payloads(kUserspaceLogSetLogLevelMethodId).front()));
  EXPECT_EQ(sent.new_log_level(), "Any Level 9");
}

// The plain reading must give what the protobuf parser gives, and leave to it what it does not
// take; the usual forms must not need the parser.
TEST(UserspaceLogReadTest, PlainReadingAgreesWithTheParser) {
  struct Case {
    std::string name;
    std::string bytes;
    bool plain;  // read without the parser
  };
  const std::string ten_ff = std::string(9, '\xff') + '\x01';
  const Case cases[] = {
      {"usual", Indication(1, "modem line"), true},
      {"empty", "", true},
      {"text only",
       std::string("\x12\x03"
                   "abc",
                   5),
       true},
      {"fields reversed",
       std::string("\x12\x02"
                   "hi"
                   "\x08\x02",
                   6),
       true},
      {"last of repeated fields wins",
       std::string("\x08\x01\x12\x01"
                   "a\x08\x02\x12\x01"
                   "b",
                   10),
       true},
      {"level keeps the low 32 bits", "\x08" + ten_ff, true},
      {"unknown fields of every kind",
       std::string("\x18\x05\x21"
                   "12345678"
                   "\x2a\x01x\x35"
                   "1234"
                   "\x12\x01y",
                   22),
       true},
      {"level as fixed32 is an unknown field",
       std::string("\x0d"
                   "abcd\x12\x01z",
                   8),
       true},
      {"text as varint is an unknown field", std::string("\x10\x07", 2), true},
      {"reserved field number", std::string("\xc0\xa3\x09\x01", 4), false},
      {"text cut short",
       std::string("\x12\x05"
                   "abc",
                   5),
       false},
      {"varint cut short", "\x08\x80", false},
      // Built by appending: GCC 12 at -O3 takes `"\x08" + std::string(...)` for an overlapping
      // copy.
      {"eleven-byte varint", std::string("\x08").append(10, '\xff').append(1, '\x01'), false},
      {"field number 0", std::string("\x00\x01", 2), false},
      {"group", std::string("\x1b\x08\x01\x1c\x12\x01q", 7), false},
      {"unmatched group end", std::string("\x1c\x12\x01q", 4), false},
      {"wire type 6", std::string("\x0e\x01", 2), false},
      {"key over 32 bits", std::string("\x80\x80\x80\x80\x10\x01", 6), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<userspace_log_internal::Indication> read =
        userspace_log_internal::ReadPlainIndication(AsBytes(c.bytes));
    EXPECT_EQ(read.has_value(), c.plain);
    if (!read) continue;
    UserspaceLogIndication parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.bytes));
    EXPECT_EQ(read->level, parsed.level());
    EXPECT_EQ(read->log, parsed.log());
  }
}

}  // namespace
}  // namespace vems::vipc
