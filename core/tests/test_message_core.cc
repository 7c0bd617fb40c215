#include "test_message_core.h"

namespace norrel_modem::corvane_platform_core {
namespace testing {

TestMessageCoreParts& GetTestMessageCoreParts() {
  static auto* const parts = [] {
    auto* p = new TestMessageCoreParts;
    p->monitor.state = ModemStateTypeCommon::RPC_READY;
    return p;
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
    return new MessageCore(&parts.monitor, parts.servers, parts.queue, nullptr, options);
  }();
  return core;
}

}  // namespace norrel_modem::corvane_platform_core
