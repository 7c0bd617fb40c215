// Request and response envelopes, the route table and the status conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "corvane_platform/aidl/testing/fake_route_handler.h"
#include "corvane_platform/corvane_service.h"
#include "corvane_testing/log_capture.h"
#include "test_packets.h"

namespace norrel_modem::corvane_platform {
namespace {

using corvane_platform_core::testing::LogCapture;
using testing::ToBytes;
using testing::ToU8;

using testing::FakeRouteHandler;

// Each int is narrowed to uint8_t, so a value above 255 wraps modulo 256; callers pass byte
// literals and route ids 1 to 4.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Field 2 with the given payload.
void AppendPayload(std::vector<uint8_t>& out, std::string_view payload) {
  // 0x12 is the protobuf key for field 2 with the length-delimited wire type ((2 << 3) | 2).
  out.push_back(0x12);
  size_t n = payload.size();
  // The length is written as a base-128 varint, low seven bits first, with the high bit set on
  // every byte but the last. The do-while writes a single 0x00 for an empty payload. For example,
  // 32767 becomes ff ff 01 and 40000 becomes c0 b8 02.
  do {
    uint8_t b = n & 0x7f;
    n >>= 7;
    out.push_back(n ? (b | 0x80) : b);
  } while (n);
  out.insert(out.end(), payload.begin(), payload.end());
}

// The router holds the addresses of these members, so each case builds a fresh Routes in place.
// The handlers are listed out of key order (3, 1, 4, 2), and a request to route N must still reach
// handler rN.
struct Routes {
  FakeRouteHandler one{"r1"}, two{"r2"}, three{"r3"}, four{"r4"};
  MessageRouter<int, 4> router{{{{3, &three}, {1, &one}, {4, &four}, {2, &two}}}};
};

// A request is field 1 (route id, varint, key 0x08) and field 2 (payload, key 0x12). Each case
// checks the returned status, which handler ran, the payload it got, the response envelope and the
// empty-payload log line.
TEST(EnvelopeTest, RequestTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    pw::Status status;    // of ProcessRequest
    int route;            // route that ran, 0 for none
    std::string payload;  // what it got
    bool empty_payload_log;
  };
  // Route 1 and then route 3 leave route 3 with payload "P". Route 2 with payloads "P" then "Q"
  // delivers "Q". A payload before its route id still reaches route 4. A 40000-byte payload is
  // expected cut to 32767 bytes, and exactly 32767 is expected whole.
  std::vector<uint8_t> last_route_wins = Bytes({0x08, 0x01, 0x08, 0x03});
  AppendPayload(last_route_wins, "P");
  std::vector<uint8_t> last_payload_wins = Bytes({0x08, 0x02});
  AppendPayload(last_payload_wins, "P");
  AppendPayload(last_payload_wins, "Q");
  std::vector<uint8_t> payload_then_route;
  AppendPayload(payload_then_route, "X");
  payload_then_route.insert(payload_then_route.end(), {0x08, 0x04});
  std::vector<uint8_t> big = Bytes({0x08, 0x01});
  AppendPayload(big, std::string(40000, 'z'));
  std::vector<uint8_t> exact = Bytes({0x08, 0x01});
  AppendPayload(exact, std::string(32767, 'y'));

  // 0x08 0x80 sets the continuation bit with no byte after it, which gives DataLoss. 0x12 0x05
  // 0x41 announces five bytes but carries one. 0x0a is field 1 with the length-delimited type,
  // which gives FailedPrecondition. 0x10 is field 2 as a varint, which is skipped, so route 1 runs
  // with no payload. ff ff ff ff 0f decodes to 4294967295, which has no route.
  const std::vector<Case> cases = {
      {"empty request", {}, pw::Status::NotFound(), 0, "", false},
      {"no route id", Bytes({0x12, 0x01, 0x41}), pw::Status::NotFound(), 0, "", false},
      {"route only", Bytes({0x08, 0x03}), pw::OkStatus(), 3, "", true},
      {"last route id wins", last_route_wins, pw::OkStatus(), 3, "P", false},
      {"last payload wins", last_payload_wins, pw::OkStatus(), 2, "Q", false},
      {"zero-length payload", Bytes({0x08, 0x02, 0x12, 0x00}), pw::OkStatus(), 2, "", false},
      {"fields in any order", payload_then_route, pw::OkStatus(), 4, "X", false},
      {"payload of the wrong wire type", Bytes({0x08, 0x01, 0x10, 0x05}), pw::OkStatus(), 1, "",
       true},
      {"route 0", Bytes({0x08, 0x00}), pw::Status::NotFound(), 0, "", true},
      {"route 5", Bytes({0x08, 0x05}), pw::Status::NotFound(), 0, "", true},
      {"route 4294967295", Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0x0f}), pw::Status::NotFound(), 0,
       "", true},
      {"truncated route id", Bytes({0x08, 0x80}), pw::Status::DataLoss(), 0, "", false},
      {"malformed before route id", Bytes({0x12, 0x05, 0x41}), pw::Status::DataLoss(), 0, "",
       false},
      {"malformed after route id", Bytes({0x08, 0x01, 0x12, 0x09, 0x41}), pw::Status::DataLoss(), 0,
       "", false},
      {"route id of the wrong wire type", Bytes({0x0a, 0x01, 0x41}),
       pw::Status::FailedPrecondition(), 0, "", false},
      {"payload cut to 32767 bytes", big, pw::OkStatus(), 1, std::string(32767, 'z'), false},
      {"payload of exactly 32767 bytes", exact, pw::OkStatus(), 1, std::string(32767, 'y'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Routes routes;
    // The response starts non-empty, so matching the expected envelope shows it is overwritten
    // rather than appended to.
    std::vector<uint8_t> response = {0xaa};
    EXPECT_EQ(ProcessRequest(c.request, &response, routes.router), c.status);
    FakeRouteHandler* ran[] = {&routes.one, &routes.two, &routes.three, &routes.four};
    // Exactly one handler, the expected one, ran once; route 0 means none ran.
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(ran[r - 1]->calls(), r == c.route ? 1 : 0) << r;
    if (c.route != 0) {
      EXPECT_EQ(ran[c.route - 1]->last(), c.payload);
      // {1: route, 2: "r<route>"}
      const std::string answer = "r" + std::to_string(c.route);
      // Route ids 1 to 4 each fit in one varint byte.
      std::vector<uint8_t> expected = Bytes({0x08, c.route});
      AppendPayload(expected, answer);
      EXPECT_EQ(response, expected);
    }
    // The line is expected exactly when the request holds a route id but no length-delimited field
    // 2, whether or not the route exists. An explicit zero-length payload does not log it.
    EXPECT_EQ(log.Has(android::base::INFO, "Empty request payload received"), c.empty_payload_log);
  }
}

// With a null response pointer the handler still runs and the status is OK; its answer goes
// nowhere.
TEST(EnvelopeTest, AsynchronousRequestDropsTheAnswer) {
  Routes routes;
  EXPECT_EQ(ProcessRequest(Bytes({0x08, 0x03}), nullptr, routes.router), pw::OkStatus());
  EXPECT_EQ(routes.three.calls(), 1);
}

// The handler's own status comes back as is, and no envelope is written when the handler fails.
TEST(EnvelopeTest, RouteFailureIsReturnedUnchanged) {
  FakeRouteHandler failing("", pw::Status::Unavailable());
  MessageRouter<int, 1> router{{{{2, &failing}}}};
  std::vector<uint8_t> response;
  EXPECT_EQ(ProcessRequest(Bytes({0x08, 0x02}), &response, router), pw::Status::Unavailable());
  EXPECT_TRUE(response.empty());
}

TEST(EnvelopeTest, ResponseEnvelopeAlwaysHasBothFields) {
  // Field 2 is emitted even for an empty payload, giving 08 03 12 00.
  auto empty = ToEncodedBytesVector(3, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(ToU8(*empty), Bytes({0x08, 0x03, 0x12, 0x00}));
  // Negative route ids are sign-extended to ten bytes.
  auto negative = ToEncodedBytesVector(-1, {});
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(ToU8(*negative),
            Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x12, 0x00}));
  // The nine prior bytes are replaced, not kept: the result is exactly the six-byte envelope.
  std::vector<uint8_t> response = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<uint8_t> b = {0x41, 0x42};
  ASSERT_EQ(internal::PopulateAidlResponseBuffer(&response, 3, ToBytes(b)), pw::OkStatus());
  EXPECT_EQ(response, Bytes({0x08, 0x03, 0x12, 0x02, 0x41, 0x42}));
}

// Keys 7, 2, 7 sort to 2, 7, 7, with the two 7s in input order. Find returns the first handler
// with the key, and a key below, between or above the stored ones gives nullptr.
TEST(EnvelopeTest, RouterSortsStablyAndFindsByKey) {
  FakeRouteHandler a, b, c;
  MessageRouter<int, 3> router{{{{7, &a}, {2, &b}, {7, &c}}}};
  EXPECT_EQ(router.routes()[0].first, 2);
  EXPECT_EQ(router.routes()[1].second, &a);
  EXPECT_EQ(router.routes()[2].second, &c);
  EXPECT_EQ(router.Find(7), &a);
  EXPECT_EQ(router.Find(2), &b);
  EXPECT_EQ(router.Find(3), nullptr);
  EXPECT_EQ(router.Find(8), nullptr);
}

// NotFound and DataLoss both become STATUS_BAD_VALUE and differ only in their log line. Any status
// not listed becomes STATUS_UNKNOWN_ERROR with the status name appended to the log.
TEST(StatusConversionTest, PwToBinderWithItsLogLine) {
  struct Case {
    pw::Status status;
    binder_status_t binder;
    android::base::LogSeverity severity;
    std::string log;
  };
  const Case cases[] = {
      {pw::OkStatus(), STATUS_OK, android::base::DEBUG, "Successfully processed request."},
      {pw::Status::DeadlineExceeded(), STATUS_TIMED_OUT, android::base::WARNING,
       "Timed out waiting for a response."},
      {pw::Status::NotFound(), STATUS_BAD_VALUE, android::base::ERROR,
       "Could not find the corresponding version handler."},
      {pw::Status::DataLoss(), STATUS_BAD_VALUE, android::base::ERROR,
       "Could not decode the provided request."},
      {pw::Status::Unavailable(), STATUS_UNKNOWN_ERROR, android::base::ERROR,
       "Unknown error occurred. Status: UNAVAILABLE"},
      {pw::Status::InvalidArgument(), STATUS_UNKNOWN_ERROR, android::base::ERROR,
       "Unknown error occurred. Status: INVALID_ARGUMENT"},
      {pw::Status::AlreadyExists(), STATUS_UNKNOWN_ERROR, android::base::ERROR,
       "Unknown error occurred. Status: ALREADY_EXISTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    LogCapture log;
    ndk::ScopedAStatus status = ConvertPwStatus(c.status);
    EXPECT_EQ(status.getStatus(), c.binder);
    // A transaction error, never a service-specific one.
    EXPECT_EQ(status.getExceptionCode(), c.binder == STATUS_OK ? EX_NONE : EX_TRANSACTION_FAILED);
    EXPECT_TRUE(log.Has(c.severity, c.log));
  }
}

TEST(StatusConversionTest, BinderToPw) {
  // Several binder codes collapse onto one pw status, and a code outside the known set, such as
  // -99, maps to Unknown.
  const std::pair<binder_status_t, pw::Status> cases[] = {
      {STATUS_OK, pw::OkStatus()},
      {STATUS_TIMED_OUT, pw::Status::DeadlineExceeded()},
      {STATUS_BAD_INDEX, pw::Status::OutOfRange()},
      {STATUS_NOT_ENOUGH_DATA, pw::Status::OutOfRange()},
      {STATUS_UNKNOWN_TRANSACTION, pw::Status::FailedPrecondition()},
      {STATUS_NO_INIT, pw::Status::FailedPrecondition()},
      {STATUS_UNEXPECTED_NULL, pw::Status::FailedPrecondition()},
      {STATUS_INVALID_OPERATION, pw::Status::Unimplemented()},
      {STATUS_DEAD_OBJECT, pw::Status::Unavailable()},
      {STATUS_WOULD_BLOCK, pw::Status::Unavailable()},
      {STATUS_BAD_VALUE, pw::Status::InvalidArgument()},
      {STATUS_BAD_TYPE, pw::Status::InvalidArgument()},
      {STATUS_ALREADY_EXISTS, pw::Status::AlreadyExists()},
      {STATUS_NO_MEMORY, pw::Status::ResourceExhausted()},
      {STATUS_NAME_NOT_FOUND, pw::Status::NotFound()},
      {STATUS_PERMISSION_DENIED, pw::Status::PermissionDenied()},
      {STATUS_FDS_NOT_ALLOWED, pw::Status::PermissionDenied()},
      {STATUS_FAILED_TRANSACTION, pw::Status::Internal()},
      {STATUS_UNKNOWN_ERROR, pw::Status::Unknown()},
      {-99, pw::Status::Unknown()},
  };
  for (const auto& [binder, pw_status] : cases) {
    // The numeric binder code is printed with a failure, so the failing case can be identified.
    EXPECT_EQ(ToPwStatus(ndk::ScopedAStatus::fromStatus(binder)), pw_status) << binder;
  }
}

}  // namespace
}  // namespace norrel_modem::corvane_platform
