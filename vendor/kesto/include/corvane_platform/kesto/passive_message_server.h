#pragma once

#include <string_view>

#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/core/message_server_base.h"

namespace norrel_modem::kesto {

// A message server that keeps its link's reader running but serves nothing on it yet: received
// frames are dropped, every named request answers NOT_FOUND and it is never capable of being the
// active handler. It holds a slot of the message core until the link's real server takes it.
class PassiveMessageServer : public corvane_platform_core::MessageServerBase {
 public:
  // Becomes the receiver of `io_handler`. `name` must refer to static text.
  PassiveMessageServer(std::string_view name, corvane_platform_core::IoHandlerBase* io_handler);

  pw::Status Start() override;
  pw::Status ProcessReceivedMessage(pw::ConstByteSpan data) override;
  pw::Status SendServiceRequest(std::string_view request_name, const std::string& params) override;
  pw::Status Stop() override;
  bool CheckCapability() override;
  void NotifyResourceReady(std::string_view resource_name) override;

  corvane_platform_core::IoHandlerBase* io_handler() const { return io_handler_; }

 private:
  corvane_platform_core::IoHandlerBase* io_handler_;
};

}  // namespace norrel_modem::kesto
