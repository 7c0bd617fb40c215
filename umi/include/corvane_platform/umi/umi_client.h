#pragma once

#include <string_view>

#include "umi/proto/umi_message.pb.h"

// Sends one UMI request to the daemon listening on `socket_path` (a host path) and prints the
// answer lines on standard output. Unless `quiet`, the request and the final status are printed
// too. True when the exchange ended with OK (a DENIED answer counts as OK, unless it carries lines:
// then the server refused this user and the lines say so).
bool SendUmiCommand(const umi_message_proto::UmiMessageRequest& request,
                    std::string_view socket_path, unsigned long timeout_seconds, bool quiet);
