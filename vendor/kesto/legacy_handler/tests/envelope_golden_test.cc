// Legacy envelopes written by hand from the schema, key bytes as literals, through the legacy
// server: a wrong field number in our schema cannot hide behind the generated classes, which would
// be wrong the same way on both sides.
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane_platform/legacy_handler/ossel_messages.h"
#include "legacy_node.h"
#include "legacy_server_test.h"

namespace norrel_modem::kesto {
namespace {

using namespace std::chrono_literals;
using testing::OnSend;

std::string Varint(uint64_t value) {
  std::string out;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}
std::string V(uint8_t key, uint64_t value) {
  return std::string(1, static_cast<char>(key)) + Varint(value);
}
std::string L(uint8_t key, std::string_view bytes) {
  return std::string(1, static_cast<char>(key)) + Varint(bytes.size()) + std::string(bytes);
}

// Envelope header: 1 type (1 request, 2 response, 3 indication), 2 message id, 3 token, 4 result;
// payload cases 5 to 13.
class EnvelopeGoldenTest : public testing::LegacyServerTest {};

TEST_F(EnvelopeGoldenTest, AModemRequestIsAnsweredWithTheHandWrittenResponse) {
  // Property (case 7) write request (sub-case 3): 1 name, 2 value; token 6.
  const std::string request = V(0x08, 1) + V(0x10, 7) + V(0x18, 6) +
                              L(0x3A, L(0x1A, L(0x0A, "vendor.golden.x") + L(0x12, "on")));
  ASSERT_EQ(io_.Deliver(request), pw::OkStatus());
  char value[92] = {};
  property_get("vendor.golden.x", value, "");
  EXPECT_STREQ(value, "on");
  // The response: type 2, message id 7, token 6, result 0 (success), write response (sub-case 4).
  ASSERT_EQ(io_.Frames().size(), 1u);
  EXPECT_EQ(io_.Frames()[0],
            V(0x08, 2) + V(0x10, 7) + V(0x18, 6) + V(0x20, 0) + L(0x3A, L(0x22, "")));
}

TEST_F(EnvelopeGoldenTest, TheModemResponseCompletesTheDaemonRequestOfItsToken) {
  // The modem answers the report request (case 5, sub-case 5) with result 7 (failure).
  OnSend(io_, [this](const ossel_message::OsselMessage&) {
    const std::string sent = io_.Frames().back();
    // Request: type 1, message id 5, a token, then the empty report request.
    ASSERT_GE(sent.size(), 6u);
    ASSERT_EQ(sent.substr(0, 5), V(0x08, 1) + V(0x10, 5) + "\x18");
    size_t token_end = 5;
    while (static_cast<uint8_t>(sent[token_end]) & 0x80) ++token_end;
    const std::string token = sent.substr(5, token_end + 1 - 5);
    EXPECT_EQ(sent.substr(token_end + 1), L(0x2A, L(0x2A, "")));
    const std::string response = V(0x08, 2) + V(0x10, 5) + "\x18" + token + V(0x20, 7);
    EXPECT_EQ(io_.Deliver(response), pw::OkStatus());
  });
  OsselModemStatMessage request(ossel_message::OSSEL_MESSAGE_TYPE_REQUEST);
  request.FillReportRequest();
  ASSERT_EQ(server_.SendRequest(request.kesto_message(), 10s), kLegacyOk);
  const RequestRecord record =
      server_.request_list().GetRecord(request.kesto_message()->GetToken());
  ASSERT_NE(record.response, nullptr);
  EXPECT_TRUE(record.response->IsResponse());
  EXPECT_EQ(record.response->GetMessageId(), 5);
  EXPECT_EQ(record.response->GetResult(), 7);
}

TEST_F(EnvelopeGoldenTest, AModemIndicationIsServedWithoutAnswer) {
  root_.MakeDirs("/data/vendor/radio/extended_logs/");
  // Extended log (case 6) indication (sub-case 3): 1 name, 2 log; no token.
  const std::string indication =
      V(0x08, 3) + V(0x10, 6) + L(0x32, L(0x1A, L(0x0A, "gsm") + L(0x12, "golden")));
  ASSERT_EQ(io_.Deliver(indication), pw::OkStatus());
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/extended_logs/extended_log_gsm.txt").substr(0, 6),
            "golden");
  EXPECT_TRUE(io_.Frames().empty());
}

}  // namespace
}  // namespace norrel_modem::kesto
