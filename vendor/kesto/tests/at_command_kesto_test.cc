#include "corvane_platform/kesto/at_command_kesto.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/at_server.h"
#include "corvane/test_root.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "corvane_testing/log_capture.h"
#include "corvane_testing/property_store.h"

namespace norrel_modem {
namespace {

using corvane::modem_sim::AtResponse;
using corvane::modem_sim::AtServer;
using namespace std::chrono_literals;

std::atomic<bool> modem_online{true};
std::unique_ptr<kesto::AtCommandKesto> at_instance;

std::string Joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const std::string& chunk : chunks) all += chunk;
  return all;
}

class AtCommandKestoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(0));
    modem_online = true;
    at_ = std::make_unique<kesto::AtCommandKesto>([] { return modem_online.load(); },
                                                  Options(server_.port()));
  }

  // An answered command never waits for its time-out, so the default is far above what an answer
  // takes on a loaded machine; cases that wait for the time-out ask for a short one.
  static constexpr std::chrono::milliseconds kAnswerBound = 30s;
  static constexpr std::chrono::milliseconds kShort = 30ms;

  static kesto::AtCommandKestoOptions Options(uint16_t port,
                                              std::chrono::milliseconds receive = kAnswerBound) {
    kesto::AtCommandKestoOptions options;
    options.port = port;
    options.timeout_ms = 3000;  // three receives
    options.receive_timeout = receive;
    return options;
  }

  corvane::testing::TempRoot root_;
  corvane_platform_core::testing::LogCapture log_;
  AtServer server_;
  std::unique_ptr<kesto::AtCommandKesto> at_;
};

TEST_F(AtCommandKestoTest, AnswerIsCollectedUntilTheFinalResult) {
  server_.SetResponse("AT+COPS?", AtResponse{{"+COPS: 0,0,\"Net\""}, true});
  server_.SetResponse("AT+FAIL", AtResponse{{}, false});
  struct Case {
    const char* command;
    const char* contains;
    const char* final_result;
  };
  const Case cases[] = {
      {"AT+CGMR", "+CGMR: CORVANE_SIM_MODEM_V1.0", "OK"},
      {"AT+COPS?", "+COPS: 0,0,\"Net\"", "OK"},
      {"AT+FAIL", "AT+FAIL", "ERROR"},
      {"at+unknown", "at+unknown", "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    pw::Result<std::vector<std::string>> chunks = at_->Send(c.command);
    ASSERT_TRUE(chunks.ok()) << chunks.status().str();
    // The echo and the answer arrive as they were written: one element or more.
    ASSERT_GE(chunks->size(), 1u);
    const std::string all = Joined(*chunks);
    EXPECT_EQ(all.find(c.command), 0u);
    EXPECT_NE(all.find(c.contains), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - strlen(c.final_result) - 2),
              std::string(c.final_result) + "\r\n");
  }
  // Every command switches to verbose mode on a connection of its own.
  const std::vector<std::string> expected_commands = {"atv1", "AT+CGMR", "atv1", "AT+COPS?",
                                                      "atv1", "AT+FAIL", "atv1", "at+unknown"};
  EXPECT_EQ(server_.Commands(), expected_commands);
  EXPECT_EQ(server_.ConnectionCount(), 4);
}

TEST_F(AtCommandKestoTest, SilentServerTimesOutAfterTheReceives) {
  server_.SetSilent(true);
  kesto::AtCommandKesto at([] { return true; }, Options(server_.port(), kShort));
  EXPECT_EQ(at.Send("AT+CGMR").status(), pw::Status::DeadlineExceeded());
  EXPECT_TRUE(
      log_.Has(android::base::ERROR, "AT command: Receive timeout! Received data before timeout:"));
  EXPECT_TRUE(
      log_.AnyContains("AT command AT+CGMR failed, [trisk] Result status: "
                       "DEADLINE_EXCEEDED"));
  // Given up during the verbose switch: the command itself was never sent.
  EXPECT_EQ(server_.Commands(), std::vector<std::string>{"atv1"});
}

TEST_F(AtCommandKestoTest, NoServerIsInternal) {
  const uint16_t port = server_.port();
  server_.Stop();
  kesto::AtCommandKesto at([] { return true; }, Options(port));
  EXPECT_EQ(at.Send("AT").status(), pw::Status::Internal());
  EXPECT_TRUE(log_.Has(android::base::ERROR, "Connect to Socket failed!"));
  EXPECT_TRUE(log_.Has(android::base::ERROR, "GetLocalHostIP: 127.0.0.1"));
}

TEST_F(AtCommandKestoTest, OfflineModemIsNotAskedAtAll) {
  modem_online = false;
  pw::Result<std::vector<std::string>> lines = at_->Send("AT+CGMR");
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, std::vector<std::string>{"Modem is offline!"});
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

TEST_F(AtCommandKestoTest, PinsNeverReachTheLog) {
  const char* commands[] = {"AT+CPIN=\"4711\"", "AT+CLCK=\"SC\",1,\"4711\"",
                            "AT+CPWD=\"SC\",\"4711\",\"0815\""};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    server_.SetResponse(command, AtResponse{{}, true});
    ASSERT_TRUE(at_->Send(command).ok());
  }
  // A command left unanswered makes the time-out path log what came back: the command's echo.
  server_.SetResponse("AT+CPIN2=\"4711\"", AtResponse{{}, true, /*hang=*/true});
  kesto::AtCommandKesto short_wait([] { return true; }, Options(server_.port(), kShort));
  EXPECT_EQ(short_wait.Send("AT+CPIN2=\"4711\"").status(), pw::Status::DeadlineExceeded());
  EXPECT_TRUE(log_.Has(android::base::ERROR, "AT+CPIN2=<redacted>\\r"));
  for (const std::string& message : log_.messages()) {
    EXPECT_EQ(message.find("4711"), std::string::npos) << message;
    EXPECT_EQ(message.find("0815"), std::string::npos) << message;
  }
  EXPECT_TRUE(log_.AnyContains("Sending AT command: AT+CPIN=<redacted>"));
}

// The modem's reply to a PIN command (its echo, then the final result) split at every byte
// position, and byte by byte: no part of the PIN reaches any log line, whichever chunks the
// receives see.
TEST_F(AtCommandKestoTest, PinSplitAtAnyByteNeverReachesTheLog) {
  kesto::AtCommandKestoOptions options = Options(server_.port());
  options.timeout_ms = 100000;  // room for a byte-by-byte reply: 100 receives
  kesto::AtCommandKesto at([] { return true; }, options);
  const std::string command = "AT+CPIN=\"4711\"";
  const std::string reply = command + "\r\r\nOK\r\n";
  std::vector<std::pair<size_t, size_t>> splits;
  for (size_t k = 1; k < reply.size(); ++k) splits.emplace_back(k, 0);
  splits.emplace_back(1, 1);
  int answered = 0;
  for (const auto& [first, size] : splits) {
    SCOPED_TRACE(::testing::Message() << "pieces " << first << " " << size);
    server_.SetReplyPieces(first, size);
    log_.Clear();
    pw::Result<std::vector<std::string>> result = at.Send(command);
    if (result.ok()) {
      ++answered;
      // Pieces of a final result's line end may come before or be left behind.
      EXPECT_NE(Joined(*result).find(command + "\r\r\nOK"), std::string::npos);
    }
    // The replies hold no digit but the PIN's (and the "1" of "atv1"), so no line logged for
    // them may hold any.
    std::string all;
    bool in_reply = false;
    for (const std::string& message : log_.messages()) {
      all += message + "\n";
      EXPECT_EQ(message.find("4711"), std::string::npos) << message;
      std::string digits_checked = message;
      for (size_t at; (at = digits_checked.find("atv1")) != std::string::npos;) {
        digits_checked.erase(at, 4);
      }
      if (in_reply) {
        EXPECT_EQ(digits_checked.find_first_of("0123456789"), std::string::npos) << message;
      }
      in_reply |= message.ends_with("returned response:") ||
                  message.ends_with("Received data before timeout:");
    }
    EXPECT_TRUE(in_reply) << all;
  }
  // A final result cut in two ("O", "K") is read whole too: every split is answered.
  EXPECT_EQ(answered, static_cast<int>(splits.size()));
  // The time-out path logs what came, redacted as one text: an echo cut inside the PIN and then
  // left unanswered must not leak either.
  options.timeout_ms = 3000;
  options.receive_timeout = 50ms;
  kesto::AtCommandKesto hung([] { return true; }, options);
  server_.SetResponse(command, AtResponse{{}, true, /*hang=*/true});
  for (size_t k = command.find('4'); k <= command.find('1') + 1; ++k) {
    SCOPED_TRACE(::testing::Message() << "echo cut at " << k);
    server_.SetReplyPieces(k, 0);
    log_.Clear();
    EXPECT_EQ(hung.Send(command).status(), pw::Status::DeadlineExceeded());
    EXPECT_TRUE(log_.Has(android::base::ERROR,
                         "AT command: Receive timeout! Received data before timeout:"));
    for (const std::string& message : log_.messages()) {
      EXPECT_EQ(message.find("47"), std::string::npos) << message;
      EXPECT_EQ(message.find("11"), std::string::npos) << message;
    }
  }
}

// A complete reply that comes in pieces: only receives that bring nothing use an attempt, so a
// reply of more pieces than attempts succeeds, with each piece one element as received.
TEST_F(AtCommandKestoTest, AReplyInPiecesIsReadWhole) {
  // An overall bound far above the pieces' pauses.
  kesto::AtCommandKesto at([] { return true; }, Options(server_.port()));
  struct Case {
    const char* what;
    size_t first, size;
  };
  const std::string reply = "AT+CGMR\r\r\n+CGMR: CORVANE_SIM_MODEM_V1.0\r\n\r\nOK\r\n";
  const Case cases[] = {
      {"the final OK split over two receives", reply.size() - 3, 0},
      {"byte by byte, far more pieces than the three attempts", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.SetReplyPieces(c.first, c.size);
    pw::Result<std::vector<std::string>> chunks = at.Send("AT+CGMR");
    ASSERT_TRUE(chunks.ok()) << chunks.status().str();
    EXPECT_GT(chunks->size(), 1u);
    // Read up to the final result; the line end after it may be left behind, and come first in
    // the next reply (the verbose switch's before the command's).
    std::string all = Joined(*chunks);
    all.erase(0, all.find_first_not_of("\r\n"));
    EXPECT_EQ(all.substr(0, reply.size() - 2), reply.substr(0, reply.size() - 2));
    EXPECT_EQ(reply.rfind(all, 0), 0u) << all;
  }
}

// A modem that trickles bytes without a final result is given up on after the attempts' worth
// of receive time-outs, although every receive brings something.
TEST_F(AtCommandKestoTest, ATrickleWithoutAFinalResultIsBounded) {
  kesto::AtCommandKesto at([] { return true; }, Options(server_.port(), 100ms));  // 300 ms in all
  // About 20 s of bytes, 5 ms apart, before the final result.
  server_.SetResponse("AT+LONG", AtResponse{{std::string(4000, 'x')}, true});
  server_.SetReplyPieces(1, 1);
  EXPECT_EQ(at.Send("AT+LONG").status(), pw::Status::DeadlineExceeded());
  EXPECT_TRUE(
      log_.Has(android::base::ERROR, "AT command: Receive timeout! Received data before timeout:"));
  // What came before the bound is logged; the reply's end never arrived.
  EXPECT_TRUE(log_.AnyContains("AT+LONG"));
  EXPECT_FALSE(log_.AnyContains(std::string(4000, 'x')));
}

TEST_F(AtCommandKestoTest, ConcurrentCommandsTakeTurns) {
  std::vector<std::future<bool>> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(std::async(std::launch::async, [this] { return at_->Send("AT+CGMR").ok(); }));
  }
  for (auto& result : results) EXPECT_TRUE(result.get());
  // Never interleaved on one connection: each verbose switch is followed by its own command.
  const std::vector<std::string> commands = server_.Commands();
  ASSERT_EQ(commands.size(), 8u);
  for (size_t i = 0; i < commands.size(); i += 2) {
    EXPECT_EQ(commands[i], "atv1");
    EXPECT_EQ(commands[i + 1], "AT+CGMR");
  }
}

TEST(AtCommandPortTest, PortFromTheEnvironment) {
  const std::pair<const char*, uint16_t> cases[] = {
      {nullptr, 60002}, {"12345", 12345}, {"0", 60002},     {"65536", 60002},
      {"12a", 60002},   {"", 60002},      {"65535", 65535},
  };
  for (const auto& [value, port] : cases) {
    if (value == nullptr) {
      unsetenv("CORVANE_AT_PORT");
    } else {
      setenv("CORVANE_AT_PORT", value, 1);
    }
    EXPECT_EQ(kesto::AtCommandPort(), port) << (value ? value : "unset");
  }
  unsetenv("CORVANE_AT_PORT");
}

class AtCommandSetTest : public AtCommandKestoTest {
 protected:
  void SetUp() override {
    AtCommandKestoTest::SetUp();
    at_instance = std::make_unique<kesto::AtCommandKesto>([] { return modem_online.load(); },
                                                          Options(server_.port()));
  }
  void TearDown() override { at_instance.reset(); }

  pw::Result<std::vector<std::string>> RunAtcmd(std::string_view action,
                                                const std::string& parameter) {
    auto it = GetUmiCommandMap().find(UmiCommandKey{"atcmd", action});
    if (it == GetUmiCommandMap().end()) return pw::Status::NotFound();
    return it->second(parameter, 10);
  }
};

TEST_F(AtCommandSetTest, OnlyPermissiveSelinuxReachesTheModem) {
  for (std::string_view action : {"set", ""}) {
    EXPECT_EQ(RunAtcmd(action, "AT+CGMR").status(), pw::Status::PermissionDenied());
  }
  EXPECT_EQ(server_.ConnectionCount(), 0);

  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.boot.selinux", "permissive"));
  for (std::string_view action : {"set", ""}) {
    pw::Result<std::vector<std::string>> lines = RunAtcmd(action, "AT+CGMR");
    ASSERT_TRUE(lines.ok());
    EXPECT_NE(Joined(*lines).find("+CGMR:"), std::string::npos);
  }
  modem_online = false;
  EXPECT_EQ(*RunAtcmd("set", "AT+CGMR"), std::vector<std::string>{"Modem is offline!"});
}

TEST_F(AtCommandSetTest, EnforcingSelinuxIsRefused) {
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.boot.selinux", "enforcing"));
  EXPECT_EQ(RunAtcmd("set", "AT").status(), pw::Status::PermissionDenied());
}

}  // namespace

namespace corvane_platform_core {
// This suite's AT command object, standing in for the composition root's.
AtCommand* GetAtCommandInstance() { return at_instance.get(); }
}  // namespace corvane_platform_core
}  // namespace norrel_modem
