#pragma once

#include <cstdint>

#include "pw_result/result.h"
#include "pw_rpc/client_server.h"

// How the RPC link obtains its pw_rpc endpoint. The vendor layer implements the first two; the
// link implements GetRpcInstanceOrCrash over them.
namespace norrel_modem::vipc {

class RpcChannelOutput;

// A pw_rpc link of the daemon. Value 2 names a second link this platform does not provide.
enum class VipcChannel : int {
  kOssel = 1,  // "/dev/oem_ipc3", pw_rpc channel 132
};

// The pw_rpc channel id of the modem on the Ossel link.
inline constexpr uint32_t kOsselChannelId = 132;

// The endpoint of a link: NOT_FOUND for a link this platform lacks, INVALID_ARGUMENT for a value
// that names no link.
pw::Result<pw::rpc::ClientServer*> GetRpcClientServerInstance(VipcChannel channel);

// The one channel output of the Ossel link.
RpcChannelOutput& GetRpcChannelOutput();

// The endpoint of a link; ends the process when there is none.
pw::rpc::ClientServer& GetRpcInstanceOrCrash(VipcChannel channel);

}  // namespace norrel_modem::vipc
