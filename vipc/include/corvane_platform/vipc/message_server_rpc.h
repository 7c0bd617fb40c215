#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvane/rate_limit.h"
#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/core/message_server_base.h"
#include "corvane_platform/vipc/rpc_capability.h"
#include "pw_bytes/span.h"
#include "pw_rpc/client_server.h"
#include "pw_status/status.h"

namespace norrel_modem::vipc {

// One named service request on the RPC link: (the link's client, the modem's channel id, the
// request's parameters).
using RpcRequestSender =
    std::function<pw::Status(pw::rpc::Client&, uint32_t channel_id, const std::string& params)>;

// A server's senders by request name.
using RpcRequestTable = std::unordered_map<std::string, RpcRequestSender>;

// Request senders by server name, then by request name. Filled by RpcServiceRegistrar objects
// during static initialisation and only read afterwards.
class RpcServiceRegistry {
 public:
  using ServerRequests = std::map<std::string, RpcRequestSender>;

  void Register(std::string_view server_name, std::string_view request_name,
                RpcRequestSender sender);

  // The server's senders, or nullptr when none was registered for it.
  const ServerRequests* Find(std::string_view server_name) const;

 private:
  std::map<std::string, ServerRequests, std::less<>> servers_;
};

// The one registry.
RpcServiceRegistry& GetRpcServiceRegistry();

// Registers a sender under (server, request) at construction, replacing an earlier one; meant for
// objects of static storage duration.
class RpcServiceRegistrar {
 public:
  RpcServiceRegistrar(std::string_view server_name, std::string_view request_name,
                      RpcRequestSender sender);
};

// The request table of a server: a copy of what the registry holds for it, empty when nothing.
RpcRequestTable CopyRequestTable(std::string_view server_name);

// Offered every packet from the modem before the link's own endpoint sees it (binder clients'
// answers). NOT_FOUND: the packet is not its own; anything else: it took the packet.
class RpcResponseHandler {
 public:
  virtual ~RpcResponseHandler() = default;
  virtual pw::Status HandleMessageResponse(pw::ConstByteSpan packet) = 0;
};

// Registers the services the daemon serves on the link.
using RpcServiceRegistration = void (*)(pw::rpc::Server& server);

struct MessageServerRpcOptions {
  // How long CheckCapability waits for the modem's answer.
  std::chrono::milliseconds capability_timeout = kRpcCapabilityTimeout;
  // Whether the modem is online; empty: ask the daemon's message core.
  std::function<bool()> is_modem_online{};
  // The modem's sessions ended so far (MessageCore::ModemSessionsEnded); empty: ask the
  // daemon's message core.
  std::function<uint64_t()> modem_sessions_ended{};
  // Calls the modem may hold open on the daemon's services at once; more are refused.
  size_t max_open_calls = 256;
  // A refused call is logged at most once per interval, with the count of those not logged.
  std::chrono::milliseconds refusal_log_interval{10000};
};

// The message server of the RPC link: feeds what the device node delivers to pw_rpc, runs named
// service requests as client calls on the modem, and answers whether the modem speaks RPC.
class MessageServerRpc : public corvane_platform_core::MessageServerBase {
 public:
  // Sets itself as the I/O handler's receiver and calls `register_services` once with the
  // endpoint's server. `name` must be static text. Nothing is owned but the request table.
  MessageServerRpc(const char* name, corvane_platform_core::IoHandlerBase* io_handler,
                   pw::rpc::ClientServer* client_server, uint32_t channel_id,
                   RpcRequestTable request_table, RpcServiceRegistration register_services,
                   RpcResponseHandler* version_handler, MessageServerRpcOptions options = {});

  // Starts the device-node reader on a detached thread; always OK.
  pw::Status Start() override PW_LOCKS_EXCLUDED(mutex_);
  pw::Status ProcessReceivedMessage(pw::ConstByteSpan data) override;
  // ABORTED while the modem is offline; NOT_FOUND for a name without a sender; else the sender's
  // result.
  pw::Status SendServiceRequest(std::string_view request_name, const std::string& params) override;
  // FAILED_PRECONDITION when not started; else the I/O handler's stop status.
  pw::Status Stop() override PW_LOCKS_EXCLUDED(mutex_);
  bool CheckCapability() override;
  void NotifyResourceReady(std::string_view resource_name) override;
  bool IsReady() const override;
  // Aborts the calls the modem opened on the daemon's services before it last left online.
  void EndModemSessions(uint64_t sessions_ended) override;

  bool started() PW_LOCKS_EXCLUDED(mutex_) {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  bool IsModemOnline() const;
  uint64_t ModemSessionsEnded() const;
  void LogRefusedCall();

  corvane_platform_core::IoHandlerBase* io_handler_;
  pw::rpc::ClientServer* client_server_;
  uint32_t channel_id_;
  RpcRequestTable request_table_;
  RpcResponseHandler* version_handler_;
  MessageServerRpcOptions options_;
  corvane::LogRateLimit refusal_log_{options_.refusal_log_interval};
};

}  // namespace norrel_modem::vipc
