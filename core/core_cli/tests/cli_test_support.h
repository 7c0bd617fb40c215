#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core_fakes.h"
#include "pw_sync/mutex.h"

// Stand-ins for the two things the command line reaches outside itself: the UMI request and the
// daemon's message core.
namespace norrel_modem::corvane_platform_core::testing {

struct MtiCall {
  std::string command;
  std::string action;
  std::string parameter;
  uint64_t timeout = 0;
  bool quiet = false;

  bool operator==(const MtiCall&) const = default;
};

struct CliFakes {
  CliFakes();

  pw::sync::Mutex mutex;
  std::vector<MtiCall> mti_calls;
  bool mti_result = true;

  FakeMonitor& monitor;  // the program's message core's
  FakeServer legacy{"KestoLegacy"};
  FakeServer rpc{"Ossel"};
};

// One per process; its servers are those of the program's message core (GetMessageCoreInstance).
CliFakes& GetCliFakes();

}  // namespace norrel_modem::corvane_platform_core::testing
