#pragma once

#include <functional>

#include "pw_rpc/client_server.h"

// GetRpcClientServerInstance as test programs, benchmarks and fuzzers have it (the
// corvane_vipc_link_testing target): the Ossel link's endpoint is the one the program sets, asked
// for on every look-up; without one the link is NOT_FOUND. Value 2 is NOT_FOUND and any other
// value INVALID_ARGUMENT, as on the device.
namespace norrel_modem::vipc::testing {

// `endpoint` may return nullptr (no link at that moment).
void SetTestRpcEndpoint(std::function<pw::rpc::ClientServer*()> endpoint);

}  // namespace norrel_modem::vipc::testing
