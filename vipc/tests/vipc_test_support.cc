#include "vipc_test_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core_fakes.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "corvane_platform/vipc/services/extended_log/extended_log.h"
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "pw_rpc/synchronous_call.h"
#include "test_message_core.h"

namespace norrel_modem::vipc::testing {
namespace {

using corvane_platform_core::ModemStateTypeCommon;

std::array<int, 2> MakeSocketPair() {
  std::array<int, 2> fds{-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds.data()), 0);
  return fds;
}

// What the daemon registers on the link, in the composition root's order.
void RegisterDaemonServices(pw::rpc::Server& server) {
  server.RegisterService(vems::vipc::GetUserspaceLogInstance(),
                         vems::modem_stat::GetModemStatInstance(),
                         vems::vipc::GetExtendedInstance());
}

// Reads one message per call; false at end of stream or on error.
bool ReadMessage(int fd, std::vector<std::byte>& buffer, size_t& size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size = static_cast<size_t>(n);
    return true;
  }
}

}  // namespace

void SetTestModemState(ModemStateTypeCommon state) {
  corvane_platform_core::GetMessageCoreInstance();  // built before any test looks at the logs
  corvane_platform_core::testing::GetTestMessageCoreParts().monitor.state = state;
}

// ---- SocketNode -----------------------------------------------------------------------------

SocketNode::SocketNode(int fd, FakeIoHandler& io) : fd_(fd), io_(io) {
  io_.set_send_hook([fd](std::string_view frame) {
    const ssize_t n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(frame.size()) ? pw::OkStatus() : pw::Status::Unavailable();
  });
  reader_ = std::thread([this] {
    std::vector<std::byte> buffer(65568);
    size_t size = 0;
    while (ReadMessage(fd_.get(), buffer, size)) {
      io_.Deliver(ToString(pw::span(buffer.data(), size))).IgnoreError();
    }
  });
}

SocketNode::~SocketNode() { Shutdown(); }

void SocketNode::Shutdown() {
  if (fd_.ok()) shutdown(fd_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

// ---- ScriptedService ------------------------------------------------------------------------

ScriptedService::ScriptedService(corvane::modem_sim::RpcPeer& peer,
                                 std::map<uint32_t, std::string> methods)
    : peer_(peer), methods_(std::move(methods)) {}

void ScriptedService::SetAnswer(uint32_t method_id, Answer answer) {
  peer_.SetRawAnswer(NameOf(method_id), {answer.status, std::move(answer.payload), answer.silent});
}

std::vector<ScriptedService::Request> ScriptedService::requests() const {
  std::vector<Request> out;
  for (const auto& call : peer_.received()) {
    for (const auto& [id, name] : methods_) {
      if (call.method == name) out.push_back({id, call.payload});
    }
  }
  return out;
}

std::vector<std::string> ScriptedService::payloads(uint32_t method_id) const {
  std::vector<std::string> out;
  for (const auto& call : peer_.received(NameOf(method_id))) out.push_back(call.payload);
  return out;
}

bool ScriptedService::WaitForRequests(uint32_t method_id, size_t count,
                                      std::chrono::milliseconds timeout) {
  return peer_.WaitForCalls(NameOf(method_id), count, timeout);
}

void ScriptedService::AnswerHeldCalls(const Answer& answer) {
  for (const auto& [id, name] : methods_) {
    peer_.AnswerHeldCalls(name, answer.status, answer.payload);
  }
}

bool ScriptedService::AnswerOldestHeldCall(const Answer& answer) {
  for (const auto& [id, name] : methods_) {
    if (peer_.AnswerOldestHeldCall(name, answer.status, answer.payload)) return true;
  }
  return false;
}

// ---- FakeModem ------------------------------------------------------------------------------

FakeModem::FakeModem(int fd)
    : peer_([this](std::string_view frame) { return Send(frame); }),
      capability(peer_, {{kRpcCapabilityCheckMethodId, "Check"}}),
      modem_stat(peer_, {{vems::modem_stat::kEnableModuleMethodId, "EnableModule"},
                         {vems::modem_stat::kReportMethodId, "Report"}}),
      extended_log(peer_, {{vems::vipc::kLogFlushReqMethodId, "LogFlushReq"}}),
      userspace_log(peer_, {{vems::vipc::kUserspaceLogEnableMethodId, "Enable"},
                            {vems::vipc::kUserspaceLogSetTypeMethodId, "SetType"},
                            {vems::vipc::kUserspaceLogFileConfigMethodId, "FileConfig"},
                            {vems::vipc::kUserspaceLogSetLogLevelMethodId, "SetLogLevel"}}),
      fd_(fd) {
  // Nothing is streamed unless a test writes it.
  peer_.SetReportPieces({});
  peer_.SetFlushLogs({});
  peer_.SetCapability(corvane::modem_sim::RpcPeer::Capability::kSupported);
  reader_ = std::thread([this] { ReadLoop(); });
}

FakeModem::~FakeModem() { Shutdown(); }

void FakeModem::Shutdown() {
  if (fd_.ok()) shutdown(fd_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

bool FakeModem::Send(std::string_view frame) {
  const ssize_t n = send(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(frame.size())) return false;
  ++sent_;
  return true;
}

pw::rpc::RawClientWriter FakeModem::OpenStream(uint32_t service_id, uint32_t method_id) {
  return pw::rpc::StartRawClientStreamingCall(peer_.client(), kOsselChannelId, service_id,
                                              method_id);
}

std::vector<std::string> FakeModem::packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

void FakeModem::ReadLoop() {
  std::vector<std::byte> buffer(65568);
  size_t size = 0;
  while (ReadMessage(fd_.get(), buffer, size)) {
    const std::string packet = ToString(pw::ConstByteSpan(buffer.data(), size));
    {
      std::lock_guard lock(mutex_);
      packets_.push_back(packet);
    }
    peer_.HandleFrame(packet);
  }
}

std::string CapabilityResponse(bool supported) {
  return supported ? std::string("\x08\x01", 2) : std::string();
}

// ---- RpcLinkTest ----------------------------------------------------------------------------

RpcLinkTest::RpcLinkTest()
    : fds_(MakeSocketPair()),
      output_("Ossel", &io_, [](corvane_platform_core::Feature) { return false; }),
      channels_{pw::rpc::Channel(kOsselChannelId, &output_)},
      client_server_(channels_),
      server_("Ossel", &io_, &client_server_, kOsselChannelId, RpcRequestTable(),
              &RegisterDaemonServices, nullptr,
              MessageServerRpcOptions{.capability_timeout = kAnswered,
                                      .is_modem_online = [] { return true; }}),
      node_(fds_[0], io_),
      modem_(fds_[1]) {
  SetRpcCallTimeout(kAnswered);
  io_.Start();
}

RpcLinkTest::~RpcLinkTest() {
  // Both readers end before the endpoints they feed go away.
  modem_.Shutdown();
  node_.Shutdown();
  SetRpcCallTimeout(kDefaultRpcCallTimeout);
}

}  // namespace norrel_modem::vipc::testing
