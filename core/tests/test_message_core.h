#pragma once

#include "core_fakes.h"
#include "corvane_platform/core/message_core.h"

// GetMessageCoreInstance as test programs, benchmarks and fuzzers have it (the
// corvane_core_link_testing target): a message core over the parts below, built on first use and
// never destroyed. It has no device profile and every feature is off.
namespace norrel_modem::corvane_platform_core::testing {

struct TestMessageCoreParts {
  FakeMonitor monitor;       // RPC_READY until a test sets another state
  MessageServerMap servers;  // none until a test adds them, before anything starts the core
  CommandQueue queue;
};

// The parts of the program's message core; they live to the end of the program.
TestMessageCoreParts& GetTestMessageCoreParts();

}  // namespace norrel_modem::corvane_platform_core::testing
