#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "corvane_platform/aidl/native/modem_state_notifier.h"
#include "corvane_platform/core/modem_state_monitor.h"
#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform::modem_state {

inline constexpr uint32_t kModemStateServiceId = 0xca7ef7c9;
inline constexpr uint32_t kGetModemStateMethodId = 0x01327450;
static_assert(kGetModemStateMethodId == pw::rpc::internal::Hash("GetModemState"));
inline constexpr uint32_t kInvokeModemStateStreamingMethodId = 0xcf28f3d6;
static_assert(kInvokeModemStateStreamingMethodId ==
              pw::rpc::internal::Hash("InvokeModemStateStreaming"));

// The modem state for binder clients: the current state, and a stream of every later change.
class ModemStateService final : public pw::rpc::Service {
 public:
  static constexpr size_t kResponseBufferSize = 11;

  // A null monitor is one that is not ready: both methods answer UNAVAILABLE.
  explicit ModemStateService(corvane_platform_core::ModemStateMonitorBase* monitor);
  ~ModemStateService() override;

  void GetModemState(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  // Keeps the stream; its first message comes with the next state change.
  void InvokeModemStateStreaming(pw::ConstByteSpan request, pw::rpc::RawServerWriter& writer)
      PW_LOCKS_EXCLUDED(mutex_);

  // Runs on the thread that reports state changes (the main thread).
  void NotifyListeners(corvane_platform_core::ModemStateTypeCommon old_state,
                       corvane_platform_core::ModemStateTypeCommon new_state)
      PW_LOCKS_EXCLUDED(mutex_);

  size_t subscriber_count() PW_LOCKS_EXCLUDED(mutex_);

 private:
  corvane_platform_core::ModemStateMonitorBase* monitor_;
  pw::sync::Mutex mutex_;
  ModemStateNotifier notifier_ PW_GUARDED_BY(mutex_);
  // The monitor's id for our callback, once registered.
  std::optional<uint32_t> callback_id_ PW_GUARDED_BY(mutex_);

  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&ModemStateService::GetModemState>(
          kGetModemStateMethodId),
      pw::rpc::internal::RawMethod::ServerStreaming<&ModemStateService::InvokeModemStateStreaming>(
          kInvokeModemStateStreamingMethodId),
  };
};

// The daemon's service over the composition root's monitor; never destroyed before exit.
ModemStateService& GetModemStateInstance();

}  // namespace norrel_modem::corvane_platform::modem_state
