#include "corvane_platform/kesto/passive_message_server.h"

#include <android-base/logging.h>

namespace norrel_modem::kesto {

PassiveMessageServer::PassiveMessageServer(std::string_view name,
                                           corvane_platform_core::IoHandlerBase* io_handler)
    : MessageServerBase(name), io_handler_(io_handler) {
  if (io_handler_ != nullptr) io_handler_->receiver = this;
}

pw::Status PassiveMessageServer::Start() {
  std::lock_guard lock(mutex_);
  if (started_) return pw::OkStatus();
  if (io_handler_ == nullptr || !io_handler_->Start()) return pw::Status::Internal();
  started_ = true;
  return pw::OkStatus();
}

pw::Status PassiveMessageServer::ProcessReceivedMessage(pw::ConstByteSpan data) {
  LOG(DEBUG) << name_ << ": no handler yet, dropped a frame of " << data.size() << " bytes";
  return pw::OkStatus();
}

pw::Status PassiveMessageServer::SendServiceRequest(std::string_view, const std::string&) {
  return pw::Status::NotFound();
}

pw::Status PassiveMessageServer::Stop() {
  // The reader runs for the life of the handler; there is nothing else to stop.
  std::lock_guard lock(mutex_);
  started_ = false;
  return pw::OkStatus();
}

bool PassiveMessageServer::CheckCapability() { return false; }

void PassiveMessageServer::NotifyResourceReady(std::string_view) {}

}  // namespace norrel_modem::kesto
