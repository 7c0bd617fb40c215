#pragma once

#include <gtest/gtest.h>

#include "corvane/test_root.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_testing/log_capture.h"
#include "legacy_node.h"

namespace norrel_modem::kesto::testing {

// The legacy server over a fake node, in a root of its own, with the log captured.
class LegacyServerTest : public ::testing::Test {
 protected:
  corvane::testing::TempRoot root_;
  FakeIoHandler io_;
  MessageServerLegacy server_{"KestoLegacy", &io_};
  corvane_platform_core::testing::LogCapture logs_;
};

}  // namespace norrel_modem::kesto::testing
