// The native services and routes 1 and 4 against in-process pw_rpc endpoints: the modem side is
// the simulator's scripted RpcPeer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core_fakes.h"
#include "corvane/rpc_peer.h"
#include "corvane/test_root.h"
#include "corvane_platform/aidl/at_command/at_command_route_handler.h"
#include "corvane_platform/aidl/experimentation/experimentation_route_handler.h"
#include "corvane_platform/aidl/native/disruptive_operation_service.h"
#include "corvane_platform/aidl/native/fs_operation.h"
#include "corvane_platform/aidl/native/modem_state.h"
#include "corvane_platform/aidl/native/vendor_access.h"
#include "corvane_testing/fake_channel_output.h"
#include "corvane_testing/log_capture.h"
#include "pw_rpc/client_server.h"
#include "pw_sync/mutex.h"
#include "test_packets.h"

namespace norrel_modem::corvane_platform {
namespace {

namespace fs = std::filesystem;
using corvane_platform_core::testing::FakeMonitor;
using LogCapture = corvane_platform_core::testing::LogCapture;
using corvane_platform_core::ModemStateTypeCommon;
using testing::DecodePacket;
using testing::EncodePacket;
using testing::Packet;
using testing::PacketType;

// Every request and reply of a NativeEndpoint travels on this channel.
constexpr uint32_t kChannel = 16;

// Hosts one service on a ClientServer whose only channel writes to a FakeChannelOutput that keeps
// every packet. A test sends raw request packets and reads back the decoded packets the service
// sent. Fail makes later sends for a chosen call id report UNAVAILABLE, and those packets are
// still recorded.
class NativeEndpoint {
 public:
  // endpoint_ is declared after output_ and channels_, so both already exist when it is built on
  // channels_.
  explicit NativeEndpoint(pw::rpc::Service& service) : endpoint_(channels_) {
    endpoint_.server().RegisterService(service);
  }
  // One request; returns the packets the service sent while handling it.
  std::vector<Packet> Call(uint32_t service, uint32_t method, std::string_view payload,
                           uint32_t call_id = 1) {
    // The call id defaults to 1. The streaming test passes distinct ids so that several calls stay
    // open at once.
    request_ = EncodePacket(PacketType::REQUEST, kChannel, service, method, call_id, payload);
    // The status is ignored: whether the service answered, and how, is checked through the
    // recorded packets.
    endpoint_.ProcessPacket(request_).IgnoreError();
    return TakePackets();
  }
  // The packets sent since the last look, those whose send failed too.
  std::vector<Packet> TakePackets() {
    // The output keeps every packet since the start, so the prefix already handed out is cut off.
    // For example, with 3 taken and 7 recorded, the first 3 are dropped, 4 are returned and taken_
    // becomes 7.
    std::vector<Packet> packets = output_.DecodedPackets();
    packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ += packets.size();
    return packets;
  }
  // Every later send of the call fails.
  void Fail(uint32_t call_id) PW_LOCKS_EXCLUDED(mutex_) {
    // failing_ is also read in Send, which runs on whatever thread sends, so both take the mutex.
    std::lock_guard lock(mutex_);
    failing_.push_back(call_id);
  }

 private:
  pw::Status Send(pw::span<const std::byte> packet) {
    // The packet is decoded only to learn its call id, which is matched against failing_.
    const uint32_t call_id = DecodePacket({packet.begin(), packet.end()}).call_id();
    std::lock_guard lock(mutex_);
    for (uint32_t id : failing_) {
      // This failure reaches the writer's Write, which makes the notifier finish and drop that
      // stream.
      if (call_id == id) return pw::Status::Unavailable();
    }
    return pw::OkStatus();
  }

  pw::sync::Mutex mutex_;
  std::vector<uint32_t> failing_ PW_GUARDED_BY(mutex_);
  size_t taken_ = 0;
  corvane::testing::FakeChannelOutput output_{
      "recording", [this](pw::span<const std::byte> packet) { return Send(packet); },
      corvane::testing::FakeChannelOutput::Keep::kAll};
  std::array<pw::rpc::Channel, 1> channels_{pw::rpc::Channel(kChannel, &output_)};
  pw::rpc::ClientServer endpoint_;
  std::vector<std::byte> request_;
};

// Returns the payload bytes as a string, so that expectations can compare byte strings, embedded
// zeros included.
std::string Payload(const Packet& packet) {
  return std::string(reinterpret_cast<const char*>(packet.payload().data()),
                     packet.payload().size());
}

// ---- modem state ------------------------------------------------------------------------------

TEST(ModemStateServiceTest, GetAnswersTheMonitorsState) {
  FakeMonitor monitor;
  // RPC_READY has the value 5, which is answered as field 1: the bytes 08 05.
  monitor.state = ModemStateTypeCommon::RPC_READY;
  modem_state::ModemStateService service(&monitor);
  NativeEndpoint endpoint(service);
  auto packets =
      endpoint.Call(modem_state::kModemStateServiceId, modem_state::kGetModemStateMethodId, "");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].status(), pw::OkStatus());
  EXPECT_EQ(Payload(packets[0]), std::string("\x08\x05", 2));
}

TEST(ModemStateServiceTest, WithoutAMonitorBothMethodsAnswerUnavailable) {
  LogCapture logs;
  modem_state::ModemStateService service(nullptr);
  NativeEndpoint endpoint(service);
  for (uint32_t method :
       {modem_state::kGetModemStateMethodId, modem_state::kInvokeModemStateStreamingMethodId}) {
    // Each method answers exactly one UNAVAILABLE packet, and the streaming call keeps no writer.
    auto packets = endpoint.Call(modem_state::kModemStateServiceId, method, "");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].status(), pw::Status::Unavailable());
  }
  EXPECT_EQ(service.subscriber_count(), 0u);
  EXPECT_TRUE(logs.AnyContains("Modem state monitor not ready, please try again."));
}

TEST(ModemStateServiceTest, ASubscriberWhoseSendFailsIsFinishedAndDropped) {
  LogCapture logs;
  FakeMonitor monitor;
  modem_state::ModemStateService service(&monitor);
  NativeEndpoint endpoint(service);
  // Three streams with ids 1, 2 and 3. Opening a stream sends nothing, so each call returns no
  // packets.
  for (uint32_t call_id : {1u, 2u, 3u}) {
    EXPECT_TRUE(endpoint
                    .Call(modem_state::kModemStateServiceId,
                          modem_state::kInvokeModemStateStreamingMethodId, "", call_id)
                    .empty());
  }
  ASSERT_EQ(service.subscriber_count(), 3u);

  // This drives the callback the service registered. ONLINE (4) to RPC_READY (5) reaches every
  // stream as 08 04 10 05.
  monitor.HandleModemStateChanged(ModemStateTypeCommon::ONLINE, ModemStateTypeCommon::RPC_READY);
  auto packets = endpoint.TakePackets();
  ASSERT_EQ(packets.size(), 3u);
  for (const Packet& p : packets) {
    EXPECT_EQ(p.type(), PacketType::SERVER_STREAM);
    EXPECT_EQ(Payload(p), std::string("\x08\x04\x10\x05", 4));
  }

  // The second subscriber's client is gone: its send fails.
  endpoint.Fail(2);
  monitor.HandleModemStateChanged(ModemStateTypeCommon::RPC_READY, ModemStateTypeCommon::CRASH);
  // The order traced through the notifier is: stream 1 written; stream 2 written and failed, but
  // still recorded; stream 2's final RESPONSE; then stream 3. That is why the RESPONSE is at index
  // 2.
  packets = endpoint.TakePackets();
  // Stream messages for 1, 2 and 3, and the final packet of call 2, which carries the call's key
  // back through the route so it is forgotten there.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[2].call_id(), 2u);
  EXPECT_EQ(packets[2].type(), PacketType::RESPONSE);
  EXPECT_EQ(service.subscriber_count(), 2u);
  // Writer status 1: the write failed while the call was still active.
  EXPECT_TRUE(logs.AnyContains(
      "Could not stream modem state to server writer, error code: UNAVAILABLE writer status: 1"));

  monitor.HandleModemStateChanged(ModemStateTypeCommon::CRASH, ModemStateTypeCommon::BOOTING);
  // Only streams 1 and 3 remain, in their original order.
  packets = endpoint.TakePackets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].call_id(), 1u);
  EXPECT_EQ(packets[1].call_id(), 3u);
}

// ---- vendor properties ------------------------------------------------------------------------

std::string StringField(uint8_t field, std::string_view text) {
  // The tag is field << 3 | 2, the length-delimited wire type. The length is a single byte, so
  // this encoding holds only for texts under 128 bytes. For example, field 1 gives tag 0a and
  // field 2 gives tag 12.
  return std::string{static_cast<char>(field << 3 | 2), static_cast<char>(text.size())} +
         std::string(text);
}

TEST(VendorAccessServiceTest, NamesValuesAndRefusals) {
  corvane::testing::TempRoot root;
  vendor_access::VendorAccessService service;
  NativeEndpoint endpoint(service);
  // The cases run in order on one service, so the second case's write of "on" to vendor.x is what
  // the third case reads. The raw, untagged "vendor.\0x" is not a valid message, while the tagged
  // one holds a NUL. Both are refused with INVALID_ARGUMENT.
  const struct {
    uint32_t method;
    std::string request;
    pw::Status status;
    std::string answer;
  } cases[] = {
      {vendor_access::kGetPropertyMethodId, StringField(1, "vendor.x"), pw::OkStatus(),
       std::string("\x0a\x00", 2)},
      {vendor_access::kSetPropertyMethodId, StringField(1, "vendor.x") + StringField(2, "on"),
       pw::OkStatus(), ""},
      // The last name wins.
      {vendor_access::kGetPropertyMethodId, StringField(1, "ro.a") + StringField(1, "vendor.x"),
       pw::OkStatus(), "\x0a\x02on"},
      {vendor_access::kGetPropertyMethodId, StringField(1, "ro.build.type"),
       pw::Status::InvalidArgument(), ""},
      {vendor_access::kGetPropertyMethodId, StringField(1, "vendo"), pw::Status::InvalidArgument(),
       ""},
      {vendor_access::kSetPropertyMethodId, StringField(1, "vendor.x"),
       pw::Status::InvalidArgument(), ""},
      {vendor_access::kSetPropertyMethodId, StringField(1, "persist.vendor.y") + StringField(2, ""),
       pw::OkStatus(), ""},
      {vendor_access::kGetPropertyMethodId, std::string("vendor.\0x", 9),
       pw::Status::InvalidArgument(), ""},
      {vendor_access::kGetPropertyMethodId, StringField(1, std::string("vendor.\0x", 9)),
       pw::Status::InvalidArgument(), ""},
      {vendor_access::kSetPropertyMethodId,
       StringField(1, "vendor.z") + StringField(2, std::string(100, 'v')), pw::Status::Internal(),
       ""},
  };
  for (const auto& c : cases) {
    auto packets = endpoint.Call(vendor_access::kVendorAccessServiceId, c.method, c.request);
    ASSERT_EQ(packets.size(), 1u);
    // Every request gets exactly one packet back. Printing the request identifies a failing case.
    EXPECT_EQ(packets[0].status(), c.status) << c.request;
    EXPECT_EQ(Payload(packets[0]), c.answer) << c.request;
  }
}

// ---- radio files ------------------------------------------------------------------------------

class FsOperationTest : public ::testing::Test {
 protected:
  FsOperationTest() {
    // src/sub_holder is created and then removed, so each test starts with src and dst present and
    // src empty.
    for (const char* dir : {"src", "dst", "src/sub_holder"}) root_.MakeDirs(Radio(dir));
    fs::remove(root_.Path(Radio("src/sub_holder")));
  }
  static std::string Radio(std::string_view path) {
    return "/data/vendor/radio/" + std::string(path);
  }
  // Radio gives the device path. Host gives where that path lies on disk below the test root.
  std::string Host(std::string_view path) const { return root_.Path(Radio(path)); }
  Packet Clear(std::string_view path) {
    auto packets = endpoint_.Call(fs_operation::kFsOperationServiceId,
                                  fs_operation::kClearRadioFilesMethodId, StringField(1, path));
    // A default Packet stands in when the call did not produce exactly one packet, so the status
    // and payload checks that follow fail.
    return packets.size() == 1 ? packets[0] : Packet();
  }
  Packet Claim(std::string_view from, std::string_view to) {
    auto packets =
        endpoint_.Call(fs_operation::kFsOperationServiceId, fs_operation::kClaimRadioFilesMethodId,
                       StringField(1, from) + StringField(2, to));
    saved_ = packets;
    return packets.size() == 1 ? packets[0] : Packet();
  }

  corvane::testing::TempRoot root_;
  // The service is given the device root, as the daemon would be. root_ is declared first, so it
  // exists before the service is built.
  fs_operation::FsOperationService service_{fs_operation::kRadioRoot};
  NativeEndpoint endpoint_{service_};
  std::vector<Packet> saved_;
};

TEST_F(FsOperationTest, PathsThatLeaveTheRootAreRefused) {
  // The way out leads to a folder of this test's root, never the host's: were the check to fail,
  // only the sentinel would be lost.
  root_.WriteFile("/outside/sentinel", "kept");
  // "out" is a link inside the radio root that points outside it. Because the check resolves
  // links, both "out" and "out/sentinel" land outside the root.
  fs::create_symlink(root_.Path("/outside"), Host("out"));
  const std::string traversal = StringField(1, "Path traversal attempt detected");
  for (const char* path :
       {"../x", "src/../../x", "out", "out/sentinel", "/outside", "/data/vendor"}) {
    const Packet p = Clear(path);
    EXPECT_EQ(p.status(), pw::Status::PermissionDenied()) << path;
    // Clear reports its refusal in field 1.
    EXPECT_EQ(Payload(p), traversal) << path;
  }
  EXPECT_EQ(root_.ReadFile("/outside/sentinel"), "kept");
  // An absolute device path inside the root is accepted, like a relative one.
  EXPECT_EQ(Clear("/data/vendor/radio/src").status(), pw::OkStatus());
  EXPECT_EQ(Claim("../x", "dst").status(), pw::Status::PermissionDenied());
  // Claim reports its refusals in field 2, including the ones about the destination.
  EXPECT_EQ(Payload(Claim("src", "../x")), StringField(2, "Path traversal attempt detected"));
}

TEST_F(FsOperationTest, ClaimMovesFilesWithTheirModeAndEmptiesTheSource) {
  root_.WriteFile(Radio("src/a"), "alpha");
  root_.WriteFile(Radio("src/b"), "beta");
  const Packet p = Claim("src", "dst");
  EXPECT_EQ(p.status(), pw::OkStatus());
  EXPECT_TRUE(p.payload().empty());
  EXPECT_EQ(root_.ReadFile(Radio("dst/a")), "alpha");
  EXPECT_EQ(root_.ReadFile(Radio("dst/b")), "beta");
  struct stat st {};
  // lstat reads the moved file itself. Its permission bits must be 0705, the claimed mode.
  ASSERT_EQ(lstat(Host("dst/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0705u);
  EXPECT_TRUE(fs::is_empty(Host("src")));
  // An empty source changes nothing.
  EXPECT_EQ(Claim("src", "dst").status(), pw::OkStatus());
}

TEST_F(FsOperationTest, ClaimRefusalsLeaveTheSourceWhole) {
  const std::string victim = root_.Path("/victim");
  root_.WriteFile("/victim", "precious");
  // The victim's mode of 0600 is checked at the end, to show that no mode change went through a
  // link.
  chmod(victim.c_str(), 0600);
  root_.WriteFile(Radio("src/a"), "alpha");

  // A sub-directory is not copied; its mode change fails.
  root_.MakeDirs(Radio("src/sub"));
  Packet p = Claim("src", "dst");
  EXPECT_EQ(p.status(), pw::Status::PermissionDenied());
  EXPECT_EQ(Payload(p), StringField(2, "Failed to set permissions on " + Host("dst/sub")));
  // Each step removes what it set up, so the next refusal is tested on its own.
  fs::remove(Host("src/sub"));

  // A file cannot be claimed onto itself.
  p = Claim("src", "src");
  EXPECT_EQ(p.status(), pw::Status::Internal());
  EXPECT_EQ(Payload(p), StringField(2, "Failed to move file : 17"));
  EXPECT_EQ(root_.ReadFile(Radio("src/a")), "alpha");

  // A link planted at the destination is refused, not written through.
  fs::remove(Host("dst/a"));
  fs::create_symlink(victim, Host("dst/a"));
  p = Claim("src", "dst");
  EXPECT_EQ(p.status(), pw::Status::Internal());
  EXPECT_EQ(Payload(p), StringField(2, "Failed to move file : 40"));

  // A link among the sources is never read through.
  fs::remove(Host("dst/a"));
  fs::create_symlink(victim, Host("src/evil"));
  p = Claim("src", "dst");
  EXPECT_EQ(p.status(), pw::Status::PermissionDenied());
  EXPECT_EQ(Payload(p), StringField(2, "Path traversal attempt detected"));
  fs::remove(Host("src/evil"));
  // Even a link whose target lies inside the source is refused, and nothing appears at the
  // destination.
  fs::create_symlink("a", Host("src/inside"));
  p = Claim("src", "dst");
  EXPECT_EQ(p.status(), pw::Status::PermissionDenied());
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host("dst/inside"))));

  // After every refusal, the victim's content and mode and the source file are all unchanged.
  EXPECT_EQ(root_.ReadFile("/victim"), "precious");
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(root_.ReadFile(Radio("src/a")), "alpha");
}

TEST_F(FsOperationTest, NotDirectoriesAndMissingFields) {
  root_.WriteFile(Radio("file"), "x");
  const struct {
    std::string request;
    std::string error;
  } cases[] = {
      {"", "Invalid source and destination folders"},
      {StringField(2, "dst"), "Invalid source folder"},
      {StringField(1, "src"), "Invalid destination folder"},
      {StringField(1, "src") + StringField(2, "file"), "Destination folder is not a directory"},
      {StringField(1, "file") + StringField(2, "dst"), "Source folder is not a directory"},
      {StringField(1, "file") + StringField(2, "nothing"),
       "Source folder and destination folder are not directories"},
  };
  for (const auto& c : cases) {
    auto packets = endpoint_.Call(fs_operation::kFsOperationServiceId,
                                  fs_operation::kClaimRadioFilesMethodId, c.request);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].status(), pw::Status::InvalidArgument()) << c.error;
    EXPECT_EQ(Payload(packets[0]), StringField(2, c.error));
  }
  // Clear puts its not-a-directory message in field 1.
  EXPECT_EQ(Payload(Clear("file")), StringField(1, "Path is not a directory"));
}

TEST_F(FsOperationTest, ClearingTheEmptyPathEmptiesTheRootButKeepsIt) {
  root_.WriteFile(Radio("src/a"), "alpha");
  fs::create_symlink(root_.Path("/victim"), Host("link"));
  root_.WriteFile("/victim", "precious");
  // The empty path resolves to the root itself. Its entries are removed and the root is kept.
  EXPECT_EQ(Clear("").status(), pw::OkStatus());
  EXPECT_TRUE(fs::is_directory(Host("")));
  EXPECT_TRUE(fs::is_empty(Host("")));
  // The link inside the root was removed without being followed, so its target outside keeps its
  // content.
  EXPECT_EQ(root_.ReadFile("/victim"), "precious");
}

// ---- disruptive operation and experimentation over a scripted modem ---------------------------

class ModemLinkTest : public ::testing::Test {
 protected:
  ModemLinkTest()
      : peer_([this](std::string_view frame) {
          return client_endpoint_.ProcessPacket(pw::as_bytes(pw::span(frame.data(), frame.size())))
              .ok();
        }) {}

  void Script(std::string_view line) { ASSERT_TRUE(peer_.RunCommand(line)) << line; }

  LogCapture logs_;
  corvane::modem_sim::RpcPeer peer_;
  corvane::testing::FakeChannelOutput to_peer_{
      "to_peer", [this](pw::span<const std::byte> packet) {
        peer_.HandleFrame(
            std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()));
        return pw::OkStatus();
      }};
  // Channel 132 is the one the experimentation route is also given.
  std::array<pw::rpc::Channel, 1> channels_{pw::rpc::Channel(132, &to_peer_)};
  pw::rpc::ClientServer client_endpoint_{channels_};
};

TEST_F(ModemLinkTest, DisruptiveOperationOutcomes) {
  ASSERT_TRUE(peer_.received().empty());
  disruptive_operation::DisruptiveOperationHandlerImpl handler(client_endpoint_.client());
  // The service waits 200 ms for the modem's answer.
  disruptive_operation::DisruptiveOperationService service(&handler,
                                                           std::chrono::milliseconds(200));
  NativeEndpoint endpoint(service);
  auto apply = [&](std::string_view request) {
    auto packets =
        endpoint.Call(kDisruptiveOperationServiceId, kApplyDisruptiveOperationMethodId, request);
    return packets.size() == 1 ? packets[0] : Packet();
  };
  Packet p = apply(std::string("\x08\x07", 2));
  EXPECT_EQ(p.status(), pw::OkStatus());
  // Command 7 with the peer's default answer comes back OK, with field 1 set to 0.
  EXPECT_EQ(Payload(p), std::string("\x08\x00", 2));
  // One call reached the modem for the request, not more.
  ASSERT_EQ(peer_.received("ApplyDisruptiveOperation").size(), 1u);
  EXPECT_EQ(peer_.received("ApplyDisruptiveOperation").back().fields, "command=7");

  Script("disruptive-verdict FAILED_PRECONDITION");
  // The varint ff ff ff ff 0f is 0xFFFFFFFF, which reaches the modem as -1. FAILED_PRECONDITION
  // comes back as its canonical code 9 (08 09).
  p = apply(std::string("\x08\xff\xff\xff\xff\x0f", 6));  // a command the daemon does not know
  EXPECT_EQ(Payload(p), std::string("\x08\x09", 2));
  EXPECT_EQ(peer_.received("ApplyDisruptiveOperation").back().fields, "command=-1");
  EXPECT_TRUE(
      logs_.AnyContains("Disruptive operation rejected by server. Status: "
                        "FAILED_PRECONDITION"));

  // Codes outside the status list are the modem's to define: passed on as it sent them.
  for (const auto& [verdict, field] :
       {std::pair<const char*, std::string>{"17", std::string("\x08\x11", 2)},
        {"300", std::string("\x08\xac\x02", 3)}}) {
    Script(std::string("disruptive-verdict ") + verdict);
    p = apply(std::string("\x08\x07", 2));
    EXPECT_EQ(p.status(), pw::OkStatus());
    EXPECT_EQ(Payload(p), field) << verdict;
  }

  Script("answer ApplyDisruptiveOperation silent");
  // The modem never answers, so the 200 ms wait runs out. The reply is still OK and carries 4, the
  // canonical code of DEADLINE_EXCEEDED.
  p = apply(std::string("\x08\x01", 2));
  EXPECT_EQ(p.status(), pw::OkStatus());
  EXPECT_EQ(Payload(p), std::string("\x08\x04", 2));

  // No handler on this platform.
  disruptive_operation::DisruptiveOperationService none(nullptr);
  NativeEndpoint bare(none);
  // With a null handler, the call is answered UNAVAILABLE with field 1 set to 0.
  auto packets =
      bare.Call(kDisruptiveOperationServiceId, kApplyDisruptiveOperationMethodId, "\x08\x01");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].status(), pw::Status::Unavailable());
  EXPECT_EQ(Payload(packets[0]), std::string("\x08\x00", 2));
}

TEST_F(ModemLinkTest, ExperimentationRelaysBytesAndAnAbandonedCallStaysClosed) {
  ASSERT_TRUE(peer_.received().empty());
  experimentation::ExperimentationRouteHandler route(client_endpoint_.client(), 132,
                                                     std::chrono::milliseconds(100));
  const std::string request = "\x0a\x01z";
  // With the peer's default script, the reply bytes equal the request bytes. The peer records the
  // payload as hex.
  auto answer = route.HandleMessage(pw::as_bytes(pw::span(request.data(), request.size())));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer->data()), answer->size()), request);
  ASSERT_EQ(peer_.received("Experiment").size(), 1u);
  EXPECT_EQ(peer_.received("Experiment")[0].fields, "payload=0a017a");

  Script("answer Experiment NOT_FOUND");
  // The modem's NOT_FOUND is passed through as the route's status.
  EXPECT_EQ(route.HandleMessage({}).status(), pw::Status::NotFound());

  Script("answer Experiment silent");
  // The modem stays silent, so after 100 ms the route gives DEADLINE_EXCEEDED.
  EXPECT_EQ(route.HandleMessage({}).status(), pw::Status::DeadlineExceeded());
  // The modem answers the abandoned call late: nothing completes into the finished caller.
  for (uint32_t id = 1; id <= 4; ++id) {
    const auto packet =
        EncodePacket(PacketType::RESPONSE, 132, experimentation::kExperimentationServiceId,
                     experimentation::kExperimentationMethodId, id, "late");
    client_endpoint_.ProcessPacket(packet).IgnoreError();
  }
  Script("answer Experiment OK");
  Script("experiment-reply 0801");
  answer = route.HandleMessage({});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->size(), 2u);
}

// ---- AT command route -------------------------------------------------------------------------

TEST(AtCommandRouteTest, AnswersRefusalsAndOfflineModem) {
  LogCapture logs;
  bool online = false;
  corvane_platform_core::testing::FakeAtCommand at([&online] { return online; });
  at.set_answer([](std::string_view) {
    return pw::Result<std::vector<std::string>>(std::vector<std::string>{"+CSQ: 20,99", "OK"});
  });
  at_command::AtCommandRouteHandler route(&at);
  const std::string request =
      "\x0a\x02"
      "AT";
  // With the modem offline, the answer is field 1 holding the 17-byte (0x11) text.
  auto answer = route.HandleMessage(pw::as_bytes(pw::span(request.data(), request.size())));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer->data()), answer->size()),
            "\x0a\x11Modem is offline!");
  const std::string garbage = "\xff\xff";
  // The bytes ff ff do not parse as a request, so the route refuses them and logs the failure.
  EXPECT_EQ(route.HandleMessage(pw::as_bytes(pw::span(garbage.data(), garbage.size()))).status(),
            pw::Status::InvalidArgument());
  EXPECT_TRUE(logs.AnyContains("Failed to parse AtCommandRequest from buffer"));
  online = true;
  answer = route.HandleMessage(pw::as_bytes(pw::span(request.data(), request.size())));
  online = false;
  ASSERT_TRUE(answer.ok());
  // Each line of the AT answer is its own field 1: "+CSQ: 20,99" is 11 bytes (0x0b) and "OK" is 2.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer->data()), answer->size()),
            "\x0a\x0b+CSQ: 20,99\x0a\x02OK");
}

}  // namespace
}  // namespace norrel_modem::corvane_platform
