/*
 * Checks the simulator's trace encoding against the daemon's side. WriteTokenDatabase must produce
 * a database that the daemon's Detokenizer loads and resolves for every known format.
 * EncodeTraceMessage must emit a 4-byte token followed by the arguments encoded per format
 * specifier, and must refuse bad argument lists. EventInsightPeer must reject malformed control
 * lines while accepting valid ones.
 */
#include "corvane/event_insight_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"

namespace corvane::modem_sim {
namespace {

// A view into text's buffer, valid only while that string lives, as message does in the loop
// below.
pw::ConstByteSpan Bytes(const std::string& text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

TEST(EventInsightPeerTest, TheDatabaseHoldsEveryFormatUnderItsHash) {
  // The reference token of "Value %d, name %s".
  EXPECT_EQ(TraceToken("Value %d, name %s"), 0x388A8390u);
  corvane::testing::TempRoot root;
  std::string error;
  ASSERT_TRUE(WriteTokenDatabase(root.Path("/a/b/pw_token_db"), &error)) << error;
  // The daemon's detokenizer takes it and resolves each format, the removed one included.
  vems::event_insight::Detokenizer detokenizer(root.Path("/a/b/pw_token_db"));
  ASSERT_TRUE(detokenizer.loaded());
  for (const TraceFormat& format : TraceFormats()) {
    SCOPED_TRACE(format.name);
    std::string message;
    const std::string f = format.format;
    std::vector<std::string> args;
    // Builds one argument per '%': "x" for %s and "1" otherwise, so "Value %d, name %s" gets {"1",
    // "x"}.
    for (size_t i = f.find('%'); i != std::string::npos; i = f.find('%', i + 1)) {
      args.push_back(f[i + 1] == 's' ? "x" : "1");
    }
    ASSERT_TRUE(EncodeTraceMessage(format.format, args, &message, &error)) << error;
    EXPECT_TRUE(detokenizer.Detokenize(Bytes(message)).ok());
  }
}

struct EncodeCase {
  const char* format;
  std::vector<std::string> args;
  std::optional<std::string> args_bytes;  // after the token; nothing: refused
};

// Arguments are zigzag varints, so "-1" becomes 0x01 and 'A' (65) becomes 130, written 0x82 0x01.
// Strings take a length byte; a string over 127 bytes is cut to 127 with 0x80 set in that byte,
// giving 0xff.
TEST(EventInsightPeerTest, EncodesArgumentsByTheTokenizerRules) {
  const std::vector<EncodeCase> cases = {
      {"Value %d, name %s",
       {"-1", "ab"},
       std::string("\x01\x02"
                   "ab",
                   4)},
      {"%u", {"0xFFFFFFFF"}, std::string("\x01")},  // unsigned: its signed reinterpretation
      {"%lld", {"-9223372036854775808"}, std::string(9, '\xff') + '\x01'},
      {"%c %x", {"A", "16"}, std::string("\x82\x01\x20", 3)},
      {"%f", {"1.5"}, std::string("\x00\x00\xc0\x3f", 4)},
      {"100%% %s",
       {"a\\sb"},
       std::string("\x03"
                   "a b",
                   4)},
      {"%s", {std::string(130, 'y')}, std::string("\xff") + std::string(127, 'y')},
      {"%d", {}, std::nullopt},
      {"%d", {"1", "2"}, std::nullopt},
      {"%d", {"one"}, std::nullopt},
      {"%d", {"9223372036854775808"}, std::nullopt},
      {"%n", {"1"}, std::nullopt},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.format);
    std::string message;
    std::string error;
    const bool ok = EncodeTraceMessage(c.format, c.args, &message, &error);
    ASSERT_EQ(ok, c.args_bytes.has_value()) << error;
    if (ok) {
      // Skips the 4 token bytes and compares only the encoded arguments.
      EXPECT_EQ(message.substr(4), *c.args_bytes);
    }
  }
}

TEST(EventInsightPeerTest, RefusesBadControlLines) {
  std::array<pw::rpc::Channel, 1> channels{pw::rpc::Channel(132, nullptr)};
  pw::rpc::ClientServer endpoint(channels);
  EventInsightPeer peer(endpoint, {});
  for (const char* line :
       {"push", "push later attach 1 2", "push now nosuch", "push now attach 1", "add t=x beam 1",
        "burst -1", "burst 5 0", "flush maybe", "request-time soon", "push now 0x1ffffffff",
        "push now 0x10 zz", "unknown"}) {
    SCOPED_TRACE(line);
    std::string error;
    EXPECT_FALSE(peer.RunCommand(line, &error));
    EXPECT_FALSE(error.empty());
  }
  // These lines are only checked to be accepted, so RunCommand is called without an error string.
  for (const char* line : {"add now attach 1 2", "add none plain x", "add dt=-3 beam 1",
                           "add t=5 0x12345678 0a ff", "flush silent", "flush UNAVAILABLE",
                           "flush answer", "request-time 77", "request-time clock", "list"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(peer.RunCommand(line));
  }
}

}  // namespace
}  // namespace corvane::modem_sim
