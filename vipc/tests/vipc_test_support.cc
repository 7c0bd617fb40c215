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

namespace norrel_modem::vipc::testing {
namespace {

using corvane_platform_core::ModemStateTypeCommon;

corvane_platform_core::testing::FakeMonitor& GetTestMonitor() {
  static auto* const monitor = [] {
    auto* m = new corvane_platform_core::testing::FakeMonitor;
    m->state = ModemStateTypeCommon::RPC_READY;
    return m;
  }();
  return *monitor;
}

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
  GetTestMonitor().state = state;
}

// ---- SocketIoHandler ------------------------------------------------------------------------

SocketIoHandler::SocketIoHandler(int fd, std::string_view channel_name)
    : fd_(fd), channel_name_(channel_name) {}

SocketIoHandler::~SocketIoHandler() { Shutdown(); }

bool SocketIoHandler::Start() {
  ++start_calls;
  if (!start_result) return false;
  if (!reader_.joinable()) reader_ = std::thread([this] { ReadLoop(); });
  return true;
}

void SocketIoHandler::Shutdown() {
  if (fd_.ok()) shutdown(fd_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

pw::Status SocketIoHandler::Stop() { return stop_status; }

pw::Status SocketIoHandler::SendData(std::span<const char> data) {
  ++data_sends;
  const ssize_t n = send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(data.size()) ? pw::OkStatus() : pw::Status::Unavailable();
}

pw::Status SocketIoHandler::SendSecureData(std::span<const char>) {
  ++secure_sends;
  return secure_status;
}

bool SocketIoHandler::WaitForProcessed(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return processed_changed_.wait_for(
      lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return processed_ >= count; });
}

int SocketIoHandler::processed() {
  std::lock_guard lock(mutex_);
  return processed_;
}

void SocketIoHandler::ReadLoop() {
  std::vector<std::byte> buffer(65568);
  size_t size = 0;
  while (ReadMessage(fd_.get(), buffer, size)) {
    if (receiver != nullptr) {
      receiver->ProcessReceivedMessage(pw::span(buffer.data(), size)).IgnoreError();
    }
    {
      std::lock_guard lock(mutex_);
      ++processed_;
    }
    processed_changed_.notify_all();
  }
}

// ---- ScriptedService ------------------------------------------------------------------------

namespace {

std::vector<pw::rpc::internal::Method> MakeMethods(const std::vector<uint32_t>& ids,
                                                   pw::rpc::internal::Method::Invoker invoker) {
  std::vector<pw::rpc::internal::Method> methods;
  for (uint32_t id : ids) methods.emplace_back(id, pw::rpc::MethodType::kUnary, invoker);
  return methods;
}

}  // namespace

ScriptedService::ScriptedService(uint32_t service_id, const std::vector<uint32_t>& method_ids)
    : std::vector<pw::rpc::internal::Method>(MakeMethods(method_ids, &ScriptedService::Invoke)),
      pw::rpc::Service(service_id,
                       pw::span<const pw::rpc::internal::Method>(
                           static_cast<const std::vector<pw::rpc::internal::Method>&>(*this))) {}

void ScriptedService::SetAnswer(uint32_t method_id, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[method_id] = std::move(answer);
}

std::vector<ScriptedService::Request> ScriptedService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedService::payloads(uint32_t method_id) const {
  std::vector<std::string> out;
  for (const Request& r : requests()) {
    if (r.method_id == method_id) out.push_back(r.payload);
  }
  return out;
}

bool ScriptedService::WaitForRequests(uint32_t method_id, size_t count,
                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(), [&](auto& r) {
             return r.method_id == method_id;
           })) >= count;
  });
}

void ScriptedService::AnswerHeldCalls(const Answer& answer) {
  std::vector<pw::rpc::RawUnaryResponder> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (auto& call : held) call.Finish(AsBytes(answer.payload), answer.status).IgnoreError();
}

bool ScriptedService::AnswerOldestHeldCall(const Answer& answer) {
  pw::rpc::RawUnaryResponder call;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    call = std::move(held_.front());
    held_.erase(held_.begin());
  }
  call.Finish(AsBytes(answer.payload), answer.status).IgnoreError();
  return true;
}

void ScriptedService::Invoke(pw::rpc::Service& base,
                             std::shared_ptr<pw::rpc::internal::CallState>&& call,
                             pw::ConstByteSpan request) {
  auto& self = static_cast<ScriptedService&>(base);
  const uint32_t method_id = call->method_id;
  auto responder = pw::rpc::internal::CallAccess::Make<pw::rpc::RawUnaryResponder>(std::move(call));
  Answer answer;
  {
    std::lock_guard lock(self.mutex_);
    self.requests_.push_back({method_id, ToString(request)});
    if (auto it = self.answers_.find(method_id); it != self.answers_.end()) answer = it->second;
    if (answer.silent) self.held_.push_back(std::move(responder));
  }
  self.changed_.notify_all();
  if (!answer.silent) responder.Finish(AsBytes(answer.payload), answer.status).IgnoreError();
}

// ---- FakeModem ------------------------------------------------------------------------------

FakeModem::FakeModem(int fd)
    : pw::rpc::ChannelOutput("fake_modem"),
      capability(kRpcCapabilityServiceId, {kRpcCapabilityCheckMethodId}),
      modem_stat(vems::modem_stat::kModemStatServiceId,
                 {vems::modem_stat::kEnableModuleMethodId, vems::modem_stat::kReportMethodId}),
      extended_log(vems::vipc::kExtendedLogServiceId, {vems::vipc::kLogFlushReqMethodId}),
      userspace_log(
          vems::vipc::kUserspaceLogServiceId,
          {vems::vipc::kUserspaceLogEnableMethodId, vems::vipc::kUserspaceLogSetTypeMethodId,
           vems::vipc::kUserspaceLogFileConfigMethodId,
           vems::vipc::kUserspaceLogSetLogLevelMethodId}),
      fd_(fd),
      channels_{pw::rpc::Channel(kOsselChannelId, this)},
      client_server_(channels_) {
  client_server_.server().RegisterService(capability, modem_stat, extended_log, userspace_log);
  capability.SetAnswer(kRpcCapabilityCheckMethodId, {pw::OkStatus(), CapabilityResponse(true)});
  reader_ = std::thread([this] { ReadLoop(); });
}

FakeModem::~FakeModem() { Shutdown(); }

void FakeModem::Shutdown() {
  if (fd_.ok()) shutdown(fd_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

pw::Status FakeModem::Send(pw::span<const std::byte> buffer) {
  const ssize_t n = send(fd_.get(), buffer.data(), buffer.size(), MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(buffer.size())) return pw::Status::Unavailable();
  ++sent_;
  return pw::OkStatus();
}

pw::rpc::RawClientWriter FakeModem::OpenStream(uint32_t service_id, uint32_t method_id) {
  return pw::rpc::StartRawClientStreamingCall(client_server_.client(), kOsselChannelId, service_id,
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
    const pw::ConstByteSpan packet(buffer.data(), size);
    {
      std::lock_guard lock(mutex_);
      packets_.push_back(ToString(packet));
    }
    client_server_.ProcessPacket(packet).IgnoreError();
  }
}

std::string CapabilityResponse(bool supported) {
  return supported ? std::string("\x08\x01", 2) : std::string();
}

// ---- RpcLinkTest ----------------------------------------------------------------------------

RpcLinkTest::RpcLinkTest()
    : fds_(MakeSocketPair()),
      io_(fds_[0]),
      output_("Ossel", &io_, [](corvane_platform_core::Feature) { return false; }),
      channels_{pw::rpc::Channel(kOsselChannelId, &output_)},
      client_server_(channels_),
      server_("Ossel", &io_, &client_server_, kOsselChannelId, RpcRequestTable(),
              &RegisterDaemonServices, nullptr,
              MessageServerRpcOptions{.capability_timeout = 300ms,
                                      .is_modem_online = [] { return true; }}),
      modem_(fds_[1]) {
  SetRpcCallTimeout(300ms);
  io_.Start();
}

RpcLinkTest::~RpcLinkTest() {
  // Both readers end before the endpoints they feed go away.
  modem_.Shutdown();
  io_.Shutdown();
  SetRpcCallTimeout(kDefaultRpcCallTimeout);
}

}  // namespace norrel_modem::vipc::testing

// The daemon's message core as the code under test finds it: over a monitor whose state the test
// sets, with no servers.
namespace norrel_modem::corvane_platform_core {

MessageCore* GetMessageCoreInstance() {
  static MessageCore* const core = [] {
    static auto* const servers = new MessageServerMap;
    static auto* const queue = new CommandQueue;
    return new MessageCore(&vipc::testing::GetTestMonitor(), *servers, *queue, nullptr);
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core
