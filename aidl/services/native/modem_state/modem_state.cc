/*
 * Serves the modem state over pw_rpc. GetModemState reads the monitor's current state and answers
 * it as field 1 of a protobuf message. InvokeModemStateStreaming registers one callback with the
 * monitor when the first stream opens, then hands each stream's writer to the notifier. That
 * callback calls NotifyListeners, which takes the mutex and passes the change on to every kept
 * writer. The mutex guards the notifier and the callback id, which the RPC thread and the thread
 * reporting changes both touch. The destructor unregisters the callback, whose lambda captures
 * this, so the monitor cannot call into a destroyed service.
 */
#include "corvane_platform/aidl/native/modem_state.h"

#include <android-base/logging.h>

#include <mutex>

#include "pw_protobuf/encoder.h"

namespace norrel_modem::corvane_platform::modem_state {

using corvane_platform_core::ModemStateTypeCommon;

ModemStateService::ModemStateService(corvane_platform_core::ModemStateMonitorBase* monitor)
    : pw::rpc::Service(kModemStateServiceId, kMethods), monitor_(monitor) {}

ModemStateService::~ModemStateService() {
  std::lock_guard lock(mutex_);
  // Only a registration that succeeded is undone. A null monitor never registers, so it is never
  // called.
  if (callback_id_.has_value() && monitor_ != nullptr) {
    monitor_->UnregisterModemStateCallback(*callback_id_);
  }
}

void ModemStateService::GetModemState(pw::ConstByteSpan, pw::rpc::RawUnaryResponder& responder) {
  if (monitor_ == nullptr) {
    LOG(ERROR) << "Modem state monitor not ready, please try again.";
    responder.Finish({}, pw::Status::Unavailable()).IgnoreError();
    return;
  }
  const ModemStateTypeCommon state = monitor_->GetModemState();
  LOG(DEBUG) << "Modem state value: " << static_cast<int>(state);
  // The reply is field 1 as a varint. For example, a state whose value is 5 encodes as the two
  // bytes 08 05.
  std::array<std::byte, kResponseBufferSize> buffer{};
  pw::protobuf::MemoryEncoder encoder(buffer);
  if (pw::Status status = encoder.WriteUint32(1, static_cast<uint32_t>(state)); !status.ok()) {
    LOG(ERROR) << "Could not write modem state to response, please try again " << status.str();
    responder.Finish({}, pw::Status::DataLoss()).IgnoreError();
    return;
  }
  // encoder.size() trims the reply to the bytes written rather than sending the whole buffer.
  responder.Finish(pw::ConstByteSpan(buffer.data(), encoder.size()), pw::OkStatus()).IgnoreError();
}

void ModemStateService::InvokeModemStateStreaming(pw::ConstByteSpan,
                                                  pw::rpc::RawServerWriter& writer) {
  // monitor_ is set only in the constructor, so it is checked before the lock is taken.
  if (monitor_ == nullptr) {
    LOG(ERROR) << "Modem state monitor not ready, please try again.";
    writer.Finish(pw::Status::Unavailable()).IgnoreError();
    return;
  }
  std::lock_guard lock(mutex_);
  LOG(DEBUG) << "callback_registered_: " << (callback_id_.has_value() ? 1 : 0);
  // Only the first stream registers. Later streams share the one callback, which fans out to every
  // writer. callback_id_ is never reset, so the callback stays registered even after all writers
  // are dropped.
  if (!callback_id_.has_value()) {
    // The monitor calls back outside its own lock, so taking our mutex there cannot deadlock
    // against this registration, which runs under it.
    pw::Result<uint32_t> id = monitor_->RegisterModemStateCallback(
        [this](ModemStateTypeCommon old_state, ModemStateTypeCommon new_state) {
          NotifyListeners(old_state, new_state);
        });
    LOG(DEBUG) << "callback registration status" << id.status().str();
    // The stream is finished and not kept. callback_id_ stays empty, so the next stream retries
    // the registration.
    if (!id.ok()) {
      LOG(ERROR) << "Could not register modem state update callback, please try again.";
      writer.Finish(pw::Status::Unavailable()).IgnoreError();
      return;
    }
    callback_id_ = *id;
    LOG(INFO) << "Registered modem state update callback";
  }
  // Moving the writer hands the open call to the notifier. The call stays open until a write to it
  // fails.
  notifier_.AddWriter(std::move(writer));
}

void ModemStateService::NotifyListeners(ModemStateTypeCommon old_state,
                                        ModemStateTypeCommon new_state) {
  // The mutex serialises the fan-out against AddWriter and subscriber_count, so the writer vector
  // cannot change while it is being iterated.
  std::lock_guard lock(mutex_);
  notifier_.NotifyListeners(old_state, new_state);
}

size_t ModemStateService::subscriber_count() {
  std::lock_guard lock(mutex_);
  return notifier_.size();
}

}  // namespace norrel_modem::corvane_platform::modem_state
