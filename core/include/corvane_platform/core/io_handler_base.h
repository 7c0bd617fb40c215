#pragma once

#include <span>
#include <string_view>

#include "corvane_platform/core/message_server_base.h"
#include "corvane_platform/core/thread.h"
#include "pw_status/status.h"

namespace norrel_modem::corvane_platform_core {

// One modem IPC channel (a device node): a reader that hands every block read from the node to
// `receiver`, and a write operation any thread may call to send one frame.
class IoHandlerBase : public Runnable {
 public:
  ~IoHandlerBase() override = default;

  // Starts the reader thread.
  virtual bool Start() = 0;
  virtual pw::Status Stop() = 0;
  // Writes one frame.
  virtual pw::Status SendData(std::span<const char> data) = 0;
  virtual pw::Status SendSecureData(std::span<const char> data) = 0;
  virtual std::string_view GetChannelName() const = 0;
  virtual void NotifyResourceReady() = 0;
  virtual bool IsReady() const = 0;

  // Where received frames go; set by the message server that owns this handler.
  MessageServerBase* receiver = nullptr;
};

}  // namespace norrel_modem::corvane_platform_core
