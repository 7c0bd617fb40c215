#pragma once

#include <cstddef>
#include <vector>

#include "corvane_platform/core/modem_state_monitor.h"
#include "pw_rpc/raw/server_reader_writer.h"

namespace norrel_modem::corvane_platform::modem_state {

// The open modem-state streams. Not locked itself: its owner's mutex guards it.
class ModemStateNotifier {
 public:
  // Two tags and two ten-byte varints.
  static constexpr size_t kEncodingBufferSize = 22;

  void AddWriter(pw::rpc::RawServerWriter&& writer) { writers_.push_back(std::move(writer)); }

  // Writes {1: old, 2: new} to every open stream. A stream whose write fails (the client died or
  // removed its callback, or ended the call) is finished and dropped: finishing sends the call's
  // final packet, which also releases the route's record of the call.
  void NotifyListeners(corvane_platform_core::ModemStateTypeCommon old_state,
                       corvane_platform_core::ModemStateTypeCommon new_state);

  size_t size() const { return writers_.size(); }

 private:
  std::vector<pw::rpc::RawServerWriter> writers_;
};

}  // namespace norrel_modem::corvane_platform::modem_state
