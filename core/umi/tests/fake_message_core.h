#pragma once

#include <string>

#include "corvane_platform/core/message_core.h"

// The test program's message core (GetMessageCoreInstance, corvane_core_link_testing) with a
// modem state and one legacy server whose answers the test sets.
namespace core_umi_testing {

using norrel_modem::corvane_platform_core::ModemStateTypeCommon;

void SetModemState(ModemStateTypeCommon state);
// The answer of the message server to a named request (NOT_FOUND unless set).
void SetRequestAnswer(const std::string& request_name, pw::Status status);

}  // namespace core_umi_testing
