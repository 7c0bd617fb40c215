#include "core_fakes.h"

// The link seam for programs without a composition root (fuzzers, benchmarks): the daemon's
// message core is one over a modem that stays RPC_READY.
namespace norrel_modem::corvane_platform_core {

MessageCore* GetMessageCoreInstance() {
  static MessageCore* const core = testing::NewReadyMessageCore();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core
