// Route 4's request decoding, with an AT command transport that answers from memory.
#include <cstddef>
#include <cstdint>

#include "corvane_platform/aidl/at_command/at_command_route_handler.h"

namespace {

class EchoAtCommand : public norrel_modem::corvane_platform_core::AtCommand {
 public:
  EchoAtCommand() : AtCommand([] { return true; }) {}
  pw::Result<std::vector<std::string>> SendAtCommand(std::string_view command) override {
    return std::vector<std::string>{std::string(command), "OK"};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EchoAtCommand at;
  static norrel_modem::corvane_platform::at_command::AtCommandRouteHandler route(&at);
  route.HandleMessage(pw::ConstByteSpan(reinterpret_cast<const std::byte*>(data), size))
      .status()
      .IgnoreError();
  return 0;
}
