/*
 * Encodes each state change once, as a two-field protobuf message, and writes that same message to
 * every stream held. A stream whose write fails, or which is no longer active after the write, is
 * finished with CANCELLED and erased. The order of the remaining streams is kept.
 */
#include "corvane_platform/aidl/native/modem_state_notifier.h"

#include <android-base/logging.h>

#include <array>

#include "pw_protobuf/encoder.h"

namespace norrel_modem::corvane_platform::modem_state {

void ModemStateNotifier::NotifyListeners(corvane_platform_core::ModemStateTypeCommon old_state,
                                         corvane_platform_core::ModemStateTypeCommon new_state) {
  std::array<std::byte, kEncodingBufferSize> buffer{};
  pw::protobuf::MemoryEncoder encoder(buffer);
  // If encoding fails, the whole update is dropped: no stream gets a message and no stream is
  // removed.
  if (!encoder.WriteUint32(1, static_cast<uint32_t>(old_state)).ok()) {
    LOG(WARNING) << "Could not encode old modem state updates to response.";
    return;
  }
  if (!encoder.WriteUint32(2, static_cast<uint32_t>(new_state)).ok()) {
    LOG(WARNING) << "Could not encode new modem state updates to response.";
    return;
  }
  // For example, ONLINE (4) followed by RPC_READY (5) encodes as 08 04 10 05.
  const pw::ConstByteSpan message(buffer.data(), encoder.size());
  // The iterator is advanced by hand because erase returns the next element. Advancing it after an
  // erase would skip an element or step past the end.
  for (auto it = writers_.begin(); it != writers_.end();) {
    LOG(DEBUG) << "ModemStateNotifier::NotifyListeners old_modem_state: "
               << static_cast<int>(old_state)
               << ", new_modem_state: " << static_cast<int>(new_state);
    const pw::Status status = it->Write(message);
    // A write that reports OK but leaves the writer inactive is treated like a failed one.
    if (status.ok() && it->active()) {
      LOG(DEBUG) << "Finished streaming modem state.";
      ++it;
      continue;
    }
    LOG(WARNING) << "Could not stream modem state to server writer, error code: " << status.str()
                 << " writer status: " << (it->active() ? 1 : 0);
    // The final packet carries the call's key back through the route, which forgets it; a call
    // that is already closed sends nothing.
    it->Finish(pw::Status::Cancelled()).IgnoreError();
    // erase keeps the survivors in their order. If streams 1, 2 and 3 are held and 2 fails, later
    // updates go to 1 and then 3.
    it = writers_.erase(it);
  }
}

}  // namespace norrel_modem::corvane_platform::modem_state
