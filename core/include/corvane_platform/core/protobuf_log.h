#pragma once

namespace norrel_modem::corvane_platform_core {

// protobuf's own messages (a string field that is not UTF-8, a message near the size limit) go
// to the platform log at the level protobuf gives them, instead of raw lines on stderr.
void RouteProtobufLogs();

}  // namespace norrel_modem::corvane_platform_core
