// Packets the modem sends on the RPC link, fed to the daemon's message server with its services
// registered. Each input is a sequence of packets, each preceded by a two-byte length.
#include <android-base/logging.h>
#include <stdlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core_fakes.h"
#include "corvane_platform/core/message_core.h"
#include "corvane_platform/vipc/channel_output.h"
#include "corvane_platform/vipc/message_server_rpc.h"
#include "corvane_platform/vipc/services/extended_log/extended_log.h"
#include "corvane_platform/vipc/services/modem_stats/modem_stats.h"
#include "corvane_platform/vipc/services/userspace_log/userspace_log.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"
#include "pw_rpc/client_server.h"
#include "pw_toolchain/no_destructor.h"

namespace {

using norrel_modem::corvane_platform_core::testing::FakeIoHandler;

// Handed to the server as its registration callback, so fuzzed packets reach the three services
// the daemon serves.
void RegisterDaemonServices(pw::rpc::Server& server) {
  server.RegisterService(vems::vipc::GetUserspaceLogInstance(),
                         vems::modem_stat::GetModemStatInstance(),
                         vems::vipc::GetExtendedInstance());
}

// The output's feature callback always answers false, so every outgoing packet takes the fake
// handler's plain path; the server is told the modem is online.
struct Link {
  Link()
      : output("Ossel", &io, [](norrel_modem::corvane_platform_core::Feature) { return false; }),
        channels{pw::rpc::Channel(norrel_modem::vipc::kOsselChannelId, &output)},
        client_server(channels),
        server(
            "Ossel", &io, &client_server, norrel_modem::vipc::kOsselChannelId, {},
            &RegisterDaemonServices, nullptr,
            norrel_modem::vipc::MessageServerRpcOptions{.is_modem_online = [] { return true; }}) {}

  // Declared first because members are built in declaration order and output and server keep its
  // address.
  FakeIoHandler io{"/dev/oem_ipc3"};
  norrel_modem::vipc::RpcChannelOutput output;
  std::array<pw::rpc::Channel, 1> channels;
  pw::rpc::ClientServer client_server;
  norrel_modem::vipc::MessageServerRpc server;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  android::base::SetMinimumLogSeverity(android::base::FATAL);
  // Log files the services write land in a root of their own.
  static char root[] = "/tmp/corvane_rpc_fuzz.XXXXXX";
  // If the directory cannot be made, CORVANE_ROOT is left as it was.
  if (mkdtemp(root) != nullptr) setenv("CORVANE_ROOT", root, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and never destroyed, so the server and its services keep their state
  // from one input to the next.
  static pw::NoDestructor<Link> link;
  // A single trailing byte is too short for a length and is ignored.
  while (size >= 2) {
    // The big-endian length is clamped to what is left: for the bytes 00 09 61 62 63, length is
    // min(3, 9) = 3, so the last packet is cut short rather than read past the input.
    const size_t length = std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
    link->server
        .ProcessReceivedMessage(
            pw::ConstByteSpan(reinterpret_cast<const std::byte*>(data + 2), length))
        .IgnoreError();
    data += 2 + length;
    size -= 2 + length;
  }
  // Cleared after each input, since the link and its fake handler live across all inputs.
  link->io.clear();
  return 0;
}
