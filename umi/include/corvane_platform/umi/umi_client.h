#pragma once

#include <chrono>
#include <string_view>

#include "corvane_platform/umi/umi_message.h"
#include "pw_status/status.h"
#include "umi/proto/umi_message.pb.h"

// Sends one UMI request to the daemon listening on `socket_path` (a host path) and prints the
// answer lines on standard output. Unless `quiet`, the request and the final status are printed
// too. True when the exchange ended with OK (a DENIED answer counts as OK, unless it carries lines:
// then the server refused this user and the lines say so).
bool SendUmiCommand(const umi_message_proto::UmiMessageRequest& request,
                    std::string_view socket_path, unsigned long timeout_seconds, bool quiet);

namespace umi_internal {

// One exchange with the daemon: the connect and the send of the request each wait at most
// `connect_send_limit` (zero: no limit) and then end DEADLINE_EXCEEDED; the answer is waited for
// `receive_timeout_seconds` (0: no limit).
pw::Status SendDataToMainThread(UmiMessage& message, std::string_view socket_path,
                                std::chrono::milliseconds connect_send_limit,
                                unsigned long receive_timeout_seconds);

}  // namespace umi_internal
