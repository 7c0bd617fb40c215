#pragma once

#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_fakes.h"
#include "corvane/rpc_peer.h"
#include "corvane/test_root.h"
#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/core/modem_state_monitor.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/rpc_call.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "corvane_testing/log_capture.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/internal/method.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::vipc::testing {

using namespace std::chrono_literals;

inline std::string ToString(pw::ConstByteSpan bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
inline pw::ConstByteSpan AsBytes(std::string_view text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

using LogCapture = corvane_platform_core::testing::LogCapture;

// What the program's message core (GetMessageCoreInstance) reports as the modem state.
void SetTestModemState(corvane_platform_core::ModemStateTypeCommon state);

using corvane_platform_core::testing::FakeIoHandler;

// A device node over one end of a socketpair: the node's frames go out on the socket, and a reader
// thread hands every message from it to the node's receiver, as the device-node handler does.
class SocketNode {
 public:
  SocketNode(int fd, FakeIoHandler& io);
  ~SocketNode();
  // Ends the reader (the peer sees the socket close).
  void Shutdown();

 private:
  android::base::unique_fd fd_;
  FakeIoHandler& io_;
  std::thread reader_;
};

// One modem-side service of the simulator's scripted modem (corvane::modem_sim::RpcPeer), by
// method id: its unary methods record their requests and answer as the test sets.
class ScriptedService {
 public:
  struct Answer {
    pw::Status status = pw::OkStatus();
    std::string payload;
    bool silent = false;  // keep the call open without answering
  };
  struct Request {
    uint32_t method_id;
    std::string payload;
  };

  // `methods`: the service's method ids with the peer's names for them.
  ScriptedService(corvane::modem_sim::RpcPeer& peer, std::map<uint32_t, std::string> methods);

  void SetAnswer(uint32_t method_id, Answer answer);
  std::vector<Request> requests() const;
  std::vector<std::string> payloads(uint32_t method_id) const;
  bool WaitForRequests(uint32_t method_id, size_t count, std::chrono::milliseconds timeout = 5s);
  // Answers every call held open by a silent answer, with `answer`.
  void AnswerHeldCalls(const Answer& answer);
  // Answers the oldest call held open by a silent answer; false when none is held.
  bool AnswerOldestHeldCall(const Answer& answer);

 private:
  const std::string& NameOf(uint32_t method_id) const { return methods_.at(method_id); }

  corvane::modem_sim::RpcPeer& peer_;
  const std::map<uint32_t, std::string> methods_;
};

// The modem's end of the link: the simulator's scripted modem on channel 132 over the other
// socket.
class FakeModem {
 private:
  corvane::modem_sim::RpcPeer peer_;  // first: the services below refer to it

 public:
  explicit FakeModem(int fd);
  ~FakeModem();

  // The scripted modem itself, for the modem's other services on its endpoint.
  corvane::modem_sim::RpcPeer& peer() { return peer_; }
  // Opens a client stream on one of the daemon's methods.
  pw::rpc::RawClientWriter OpenStream(uint32_t service_id, uint32_t method_id);
  // Every packet the daemon sent, in order.
  std::vector<std::string> packets() const PW_LOCKS_EXCLUDED(mutex_);
  // Packets sent to the daemon so far.
  int sent() const { return sent_; }
  void Shutdown();

  ScriptedService capability;
  ScriptedService modem_stat;
  ScriptedService extended_log;
  ScriptedService userspace_log;

 private:
  bool Send(std::string_view frame);
  void ReadLoop();

  android::base::unique_fd fd_;
  std::atomic<int> sent_{0};
  mutable pw::sync::Mutex mutex_;
  std::vector<std::string> packets_ PW_GUARDED_BY(mutex_);
  std::thread reader_;
};

// The daemon's link over a socketpair against a FakeModem, with the daemon's services
// registered, in a root of its own. The modem is online.
class RpcLinkTest : public ::testing::Test {
 protected:
  RpcLinkTest();
  ~RpcLinkTest() override;

  pw::rpc::Client& client() { return client_server_.client(); }
  // A call the modem answers may wait long, so a loaded machine cannot turn it into a time-out; a
  // call it leaves unanswered waits briefly.
  static constexpr std::chrono::milliseconds kAnswered = 30s;
  static constexpr std::chrono::milliseconds kUnanswered = 50ms;
  static std::chrono::milliseconds WaitFor(const ScriptedService::Answer& answer) {
    return answer.silent ? kUnanswered : kAnswered;
  }
  // The synchronous calls' wait, fitted to the answer the modem is scripted to give.
  static void SetCallTimeoutFor(const ScriptedService::Answer& answer) {
    SetRpcCallTimeout(WaitFor(answer));
  }
  static void ExpectAnswers() { SetRpcCallTimeout(kAnswered); }
  static void ExpectTimeOuts() { SetRpcCallTimeout(kUnanswered); }
  // Waits until the daemon has handled every packet the modem sent so far.
  void WaitForDaemon() { ASSERT_TRUE(io_.WaitForDelivered(modem_.sent())); }

  corvane::testing::TempRoot root_;
  std::array<int, 2> fds_;
  FakeIoHandler io_{"/dev/oem_ipc3"};
  RpcChannelOutput output_;
  std::array<pw::rpc::Channel, 1> channels_;
  pw::rpc::ClientServer client_server_;
  MessageServerRpc server_;
  SocketNode node_;  // its reader starts once the server takes the node's frames
  FakeModem modem_;
};

// The answer of the capability service.
std::string CapabilityResponse(bool supported);

}  // namespace norrel_modem::vipc::testing
