/*
 * Builds, once per process, the fake monitor, server map and queue, and a message core over them,
 * all held in NoDestructor storage. GetMessageCoreInstance fetches the parts first, so the monitor
 * is already RPC_READY when the core is built.
 */
#include "test_message_core.h"

#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core {
namespace testing {

TestMessageCoreParts& GetTestMessageCoreParts() {
  static auto* const parts = [] {
    static pw::NoDestructor<TestMessageCoreParts> held;
    // Set only inside the one-time initialiser, so a state a test sets later is not reset by later
    // calls.
    held->monitor.state = ModemStateTypeCommon::RPC_READY;
    return held.get();
  }();
  return *parts;
}

}  // namespace testing

MessageCore* GetMessageCoreInstance() {
  static MessageCore* const core = [] {
    testing::TestMessageCoreParts& parts = testing::GetTestMessageCoreParts();
    MessageCoreOptions options;
    options.get_device_info = [] { return pw::Result<DeviceProfile>(DeviceProfile{}); };
    options.is_feature_enabled = [](Feature) { return false; };
    static pw::NoDestructor<MessageCore> held(&parts.monitor, parts.servers, parts.queue, nullptr,
                                              options);
    return held.get();
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core
