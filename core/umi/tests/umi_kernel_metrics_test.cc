/*
 * Checks that the kernel_metrics collect command is registered and that it answers with the
 * success line. It runs once with no metric files under a fresh TempRoot and once with a
 * pcie_link_state file present, and both runs must give the same single line.
 */
#include "corvane_platform/core/umi/umi_kernel_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/umi/umi_command_map.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

using Lines = std::vector<std::string>;

TEST(UmiKernelMetricsTest, CollectAnswersWithTheOutcome) {
  UmiCommandMap& map = GetUmiCommandMap();
  auto it = map.find(UmiCommandKey{"kernel_metrics", "collect"});
  ASSERT_NE(it, map.end());
  for (bool with_files : {false, true}) {
    corvane::testing::TempRoot root;
    if (with_files) root.WriteFile("/sys/kernel/norrel_metrics/modem/pcie_link_state", "2\n");
    // A collection with sections missing still reports success: the failures are in the log.
    UmiLines lines = it->second("ignored", 10);
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(*lines, Lines{"Kernel Metrics collected successfully!"});
  }
}

}  // namespace
}  // namespace norrel_modem::corvane_platform_core::internal
