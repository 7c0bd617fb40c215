// Route 4's request decoding, with an AT command transport that answers from memory.
#include <cstddef>
#include <cstdint>

#include "core_fakes.h"
#include "corvane_platform/aidl/at_command/at_command_route_handler.h"
#include "pw_toolchain/no_destructor.h"

namespace {

using norrel_modem::corvane_platform_core::testing::FakeAtCommand;

// Answers every command with its echo.
FakeAtCommand& Transport() {
  static auto* const at = [] {
    static pw::NoDestructor<FakeAtCommand> fake;
    fake->set_answer([](std::string_view command) {
      return pw::Result<FakeAtCommand::Lines>(FakeAtCommand::Lines{std::string(command), "OK"});
    });
    return fake.get();
  }();
  return *at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static norrel_modem::corvane_platform::at_command::AtCommandRouteHandler route(&Transport());
  route.HandleMessage(pw::ConstByteSpan(reinterpret_cast<const std::byte*>(data), size))
      .status()
      .IgnoreError();
  Transport().clear();
  return 0;
}
