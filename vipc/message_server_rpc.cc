#include "corvane_platform/vipc/message_server_rpc.h"

#include <android-base/logging.h>

#include <thread>
#include <utility>

#include "corvane/thread_start.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/vipc/services/event_insight/event_insight.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::vipc {

using corvane_platform_core::IoHandlerBase;

void RpcServiceRegistry::Register(std::string_view server_name, std::string_view request_name,
                                  RpcRequestSender sender) {
  servers_[std::string(server_name)][std::string(request_name)] = std::move(sender);
}

const RpcServiceRegistry::ServerRequests* RpcServiceRegistry::Find(
    std::string_view server_name) const {
  const auto server = servers_.find(server_name);
  return server == servers_.end() ? nullptr : &server->second;
}

RpcServiceRegistry& GetRpcServiceRegistry() {
  // Reached from static initialisers of other files, so built on first use and never destroyed.
  static pw::NoDestructor<RpcServiceRegistry> registry;
  return *registry;
}

RpcServiceRegistrar::RpcServiceRegistrar(std::string_view server_name,
                                         std::string_view request_name, RpcRequestSender sender) {
  GetRpcServiceRegistry().Register(server_name, request_name, std::move(sender));
}

RpcRequestTable CopyRequestTable(std::string_view server_name) {
  RpcRequestTable table;
  table.max_load_factor(1.0);
  if (const auto* requests = GetRpcServiceRegistry().Find(server_name)) {
    table.insert(requests->begin(), requests->end());
  }
  return table;
}

MessageServerRpc::MessageServerRpc(const char* name, IoHandlerBase* io_handler,
                                   pw::rpc::ClientServer* client_server, uint32_t channel_id,
                                   RpcRequestTable request_table,
                                   RpcServiceRegistration register_services,
                                   RpcResponseHandler* version_handler,
                                   MessageServerRpcOptions options)
    : MessageServerBase(name),
      io_handler_(io_handler),
      client_server_(client_server),
      channel_id_(channel_id),
      request_table_(std::move(request_table)),
      version_handler_(version_handler),
      options_(std::move(options)) {
  io_handler_->receiver = this;
  // Every open call costs memory and time on every packet; the modem could open them without end.
  client_server_->server().SetOpenCallLimit(channel_id_, options_.max_open_calls);
  if (register_services != nullptr) {
    register_services(client_server_->server());
  }
}

pw::Status MessageServerRpc::Start() {
  std::lock_guard lock(mutex_);
  if (started_) {
    LOG(ERROR) << "Failed to start rpc server, already started";
    return pw::OkStatus();
  }
  LOG(INFO) << "Starting rpc server: " << name_;
  // Opening the node may block; the thread takes only what outlives this server.
  std::string_view name = name_;
  IoHandlerBase* io_handler = io_handler_;
  // Detached: it ends when Start returns and uses only the I/O handler, which lives for ever.
  if (!corvane::StartDetachedThread("rpc server start", [name, io_handler] {
        LOG(INFO) << "RPC server: " << name << " start initiated in background thread.";
        if (io_handler->Start()) {
          LOG(INFO) << "RPC server: " << name << " started successfully in background thread.";
        } else {
          LOG(ERROR) << "RPC server: " << name << " failed to start in background thread.";
        }
      })) {
    LOG(ERROR) << "RPC server: " << name << " failed to start in background thread.";
  }
  started_ = true;
  RegisterModemPerfettoDataSource(vems::event_insight::kModemInsightDataSourceName);
  return pw::OkStatus();
}

pw::Status MessageServerRpc::ProcessReceivedMessage(pw::ConstByteSpan data) {
  if (version_handler_ != nullptr) {
    const pw::Status status = version_handler_->HandleMessageResponse(data);
    if (!status.IsNotFound()) {
      return status;  // a binder client's answer
    }
  }
  // Calls opened by this packet belong to the modem's current session.
  client_server_->server().SetCallSession(ModemSessionsEnded());
  const pw::Status status = client_server_->ProcessPacket(data);
  if (status.IsResourceExhausted()) {
    LogRefusedCall();  // answered already; the modem's flood is not the reader's error
    return pw::OkStatus();
  }
  return status;
}

void MessageServerRpc::LogRefusedCall() {
  if (const std::optional<std::string> end = refusal_log_.DueLineEnd()) {
    LOG(ERROR) << "Too many open calls from the modem (" << options_.max_open_calls
               << "), call refused" << *end;
  }
}

uint64_t MessageServerRpc::ModemSessionsEnded() const {
  if (options_.modem_sessions_ended) {
    return options_.modem_sessions_ended();
  }
  return corvane_platform_core::GetMessageCoreInstance()->ModemSessionsEnded();
}

void MessageServerRpc::EndModemSessions(uint64_t sessions_ended) {
  const size_t ended = client_server_->server().AbortCallsBefore(channel_id_, sessions_ended);
  if (ended > 0) {
    LOG(INFO) << "Modem left online, ended " << ended << " calls it had open";
  }
}

bool MessageServerRpc::IsModemOnline() const {
  if (options_.is_modem_online) {
    return options_.is_modem_online();
  }
  return corvane_platform_core::GetMessageCoreInstance()->IsModemOnline();
}

pw::Status MessageServerRpc::SendServiceRequest(std::string_view request_name,
                                                const std::string& params) {
  if (!IsModemOnline()) {
    LOG(ERROR) << "Modem is not online";
    return pw::Status::Aborted();
  }
  const auto sender = request_table_.find(std::string(request_name));
  if (sender == request_table_.end() || !sender->second) {
    return pw::Status::NotFound();
  }
  return sender->second(client_server_->client(), channel_id_, params);
}

pw::Status MessageServerRpc::Stop() {
  std::lock_guard lock(mutex_);
  if (!started_) {
    return pw::Status::FailedPrecondition();
  }
  const pw::Status status = io_handler_->Stop();
  if (status.ok()) {
    started_ = false;
  }
  return status;
}

bool MessageServerRpc::CheckCapability() {
  return RpcsAreSupported(client_server_->client(), channel_id_, options_.capability_timeout).ok();
}

void MessageServerRpc::NotifyResourceReady(std::string_view resource_name) {
  if (io_handler_->GetChannelName() == resource_name) {
    io_handler_->NotifyResourceReady();
  }
}

bool MessageServerRpc::IsReady() const { return io_handler_->IsReady(); }

}  // namespace norrel_modem::vipc
