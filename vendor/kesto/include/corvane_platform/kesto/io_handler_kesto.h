#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "corvane_platform/core/io_handler_base.h"
#include "corvane_platform/core/thread.h"
#include "corvane_platform/kesto/io_channel_kesto.h"

namespace norrel_modem::kesto {

struct IoHandlerKestoOptions {
  // Whether the modem is online (ONLINE or RPC_READY); the reader only reads while it is. Empty:
  // always online.
  std::function<bool()> is_modem_online;
  // Pause between two looks at the modem state while it is offline.
  std::chrono::milliseconds offline_poll{2000};
  // After a reopen failed: first pause before the next attempt, doubled up to the maximum.
  std::chrono::milliseconds reopen_retry_min{20};
  std::chrono::milliseconds reopen_retry_max{2000};
  IoChannelTimings channel;
};

// The I/O handler of one modem IPC device node: a reader thread that hands every read, unchanged,
// to the receiver, and SendData, which any thread may call to write one frame.
class IoHandlerKesto : public corvane_platform_core::IoHandlerBase {
 public:
  static constexpr int kReceiveBufferSize = 65568;

  IoHandlerKesto(const char* path, size_t length, IoHandlerKestoOptions options = {});
  ~IoHandlerKesto() override;

  void Run() override;
  bool Start() override;
  // The reader is not stopped by it; it runs for the life of the handler.
  pw::Status Stop() override;
  pw::Status SendData(std::span<const char> data) override;
  pw::Status SendSecureData(std::span<const char> data) override;
  std::string_view GetChannelName() const override;
  void NotifyResourceReady() override;
  bool IsReady() const override;

  IoChannelKesto& channel() { return channel_; }

 private:
  bool IsStopRequested() const;
  bool IsModemOnline() const;
  // Waits, with growing pauses, until the closed node opens again or the thread is stopped.
  void ReopenAfterFailure();

  IoHandlerKestoOptions options_;
  IoChannelKesto channel_;
  // Whole pages from the kernel, zero without being written: a page counts as resident only
  // once a read reaches it, and most reads are a few hundred bytes.
  struct PageDeleter {
    void operator()(char* pages) const;
  };
  std::unique_ptr<char[], PageDeleter> buffer_;
  // How many leading bytes of the buffer the last read wrote (the rest is still zero). Only the
  // reader thread touches it.
  size_t dirty_bytes_ = 0;
  corvane_platform_core::Thread* thread_ = nullptr;
  // The reader's lines its peer can repeat at will.
  corvane::LogRateLimit timeout_log_{NodeLogLimit(options_.channel)};
  corvane::LogRateLimit read_error_log_{NodeLogLimit(options_.channel)};
  corvane::LogRateLimit refused_frame_log_{NodeLogLimit(options_.channel)};
};

}  // namespace norrel_modem::kesto
