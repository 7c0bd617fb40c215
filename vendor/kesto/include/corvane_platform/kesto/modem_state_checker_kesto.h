#pragma once

#include "corvane_platform/core/modem_state_monitor.h"
#include "pw_result/result.h"

namespace norrel_modem::kesto {

// The boot driver's raw states and what they mean to the core.
corvane_platform_core::ModemStateTypeCommon MapKestoModemState(int raw_state);
const char* KestoModemStateName(int raw_state);

// Reads the modem's raw boot state from the boot node.
class ModemStateCheckerKesto {
 public:
  virtual ~ModemStateCheckerKesto() = default;

  // Opens the boot node, reads its state and maps it.
  virtual pw::Result<corvane_platform_core::ModemStateTypeCommon> PollState();
  // The raw state of an open boot node.
  virtual pw::Result<int> PollStateKesto(int fd);
};

}  // namespace norrel_modem::kesto
