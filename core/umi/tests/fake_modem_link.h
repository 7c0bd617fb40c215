#pragma once

#include "corvane/rpc_peer.h"

// The test binary's modem link (GetRpcClientServerInstance): the daemon's pw_rpc endpoint on
// channel 132, joined over a socket pair to the simulator's scripted modem.
namespace core_umi_testing {

// The modem at the other end; scripted with its control lines ("answer SetType INTERNAL", ...).
corvane::modem_sim::RpcPeer& ModemPeer();
// While false the link reports NOT_FOUND, as a platform without the link does.
void SetModemLinkAvailable(bool available);

}  // namespace core_umi_testing
