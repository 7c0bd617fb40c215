// The modem's temperature readings as the thermal driver's node receives them: the answer, the
// node's content and the lines logged, for every outcome the service has.
#include "corvane_platform/vipc/services/vtemperature/vtemperature.h"

#include <android-base/logging.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/scoped_file_size_limit.h"
#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/vtemperature/proto/vtemperature.pb.h"
#include "corvane_testing/log_capture.h"
#include "pw_rpc/raw/test_method_context.h"

namespace vems::vtemperature {
namespace {

using norrel_modem::corvane_platform_core::testing::LogCapture;
using SendContext = PW_RAW_TEST_METHOD_CONTEXT(RpcService, SendTemperatures);

// Every service of this file is built here, so what it is built with is set in one place.
std::unique_ptr<SendContext> MakeContext() { return std::make_unique<SendContext>(); }

// A field left nullopt is never set on the message, so the service sees it as absent rather than
// as an explicit zero.
struct Sensor {
  std::optional<int64_t> index;
  std::optional<int64_t> temperature;
  std::optional<bool> window_changed;
};

// Sensors are added in vector order. An empty vector gives a valid request with no sensors.
std::string Request(const std::vector<Sensor>& sensors) {
  ModemTemperatureSetRequest request;
  for (const Sensor& s : sensors) {
    ModemTemperatureSensor* sensor = request.add_sensors();
    if (s.index) sensor->set_index(*s.index);
    if (s.temperature) sensor->set_temperature(*s.temperature);
    if (s.window_changed) sensor->set_window_changed(*s.window_changed);
  }
  return request.SerializeAsString();
}

// Each case sets up the node in a fresh root, makes one call, then checks the status, the empty
// response, what the node or link target holds, and the expected log lines.
TEST(VtemperatureTest, SendTemperaturesAnswersEveryOutcome) {
  // The second sensor has no window_changed, so its line is "3 0 -5".
  const std::string two = Request({{0, 45000, true}, {3, -5, std::nullopt}});
  // Index 0, window_changed true written as 1, temperature 45000: 10 bytes, which is also the size
  // limit of the kFull case.
  const std::string first_line = "0 1 45000\n";
  // kFile is a regular node holding "old", and kAbsent has no node. kLink makes the node a link to
  // a file holding "old". kFull is a regular node with a file size limit.
  enum class Node { kFile, kAbsent, kLink, kFull };
  struct Case {
    const char* what;
    Node node;
    std::string request;
    pw::Status status;
    std::optional<std::string> written;  // the node's content afterwards; nullopt: no node
    std::vector<std::pair<android::base::LogSeverity, std::string>> lines;
  };
  const Case cases[] = {
      {"one line per sensor, in request order",
       Node::kFile,
       two,
       pw::OkStatus(),
       first_line + "3 0 -5\n",
       {{android::base::DEBUG, "Temp sensor 0 - Update 1 - Temperature 45000"},
        {android::base::DEBUG, "Temp sensor 3 - Update 0 - Temperature -5"}}},
      {"absent fields count as zero",
       Node::kFile,
       Request({{std::nullopt, std::nullopt, false}, {-7, 0, std::nullopt}}),
       pw::OkStatus(),
       "0 0 0\n-7 0 0\n",
       {}},
      {"no sensors empties the node", Node::kFile, Request({}), pw::OkStatus(), "", {}},
      {"no node",
       Node::kAbsent,
       two,
       pw::OkStatus(),
       std::nullopt,
       {{android::base::ERROR, "Failed to open modem temperature driver"}}},
      {"a link at the node is not followed",
       Node::kLink,
       two,
       pw::OkStatus(),
       "old",
       {{android::base::ERROR, "Failed to open modem temperature driver"}}},
      {"a refused write ends the lines", Node::kFull, two, pw::OkStatus(), first_line, {}},
      {"a request that does not parse",
       Node::kFile,
       "\x0a\x05"
       "ab",
       pw::Status::InvalidArgument(),
       "old",
       {{android::base::ERROR, "vtemperature: Received invalid vtemperature send request"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A root and log capture per case, so no node content or log line carries over from the case
    // before.
    corvane::testing::TempRoot root;
    LogCapture log;
    const std::string node = root.Path(kThermalNode);
    // A link's target holds "old"; the node itself does otherwise.
    const std::string target = root.Path("/data/target");
    // Seeding "old" separates the outcomes: a successful open truncates it, while a failed parse
    // or refused open leaves it.
    if (c.node != Node::kAbsent) root.WriteFile(kThermalNode, "old");
    if (c.node == Node::kLink) {
      root.WriteFile("/data/target", "old");
      // symlink fails on an existing path, so the node just written is removed first.
      ASSERT_EQ(unlink(node.c_str()), 0);
      ASSERT_EQ(symlink(target.c_str(), node.c_str()), 0);
    }
    std::unique_ptr<SendContext> context = MakeContext();
    {
      // The limit lives only around the call, so the reads and checks after it run without it.
      std::optional<corvane::testing::ScopedFileSizeLimit> limit;
      if (c.node == Node::kFull) {
        // With a 10-byte limit the first line fits exactly and the second write is refused, so the
        // node ends up holding the first line only.
        limit.emplace(first_line.size());
        // Without a working limit the kFull case would test nothing, so the case stops here.
        ASSERT_TRUE(limit->ok());
      }
      context->call(pw::as_bytes(pw::span(c.request.data(), c.request.size())));
    }
    EXPECT_EQ(context->status(), c.status);
    // Every outcome, even INVALID_ARGUMENT, finishes with an empty payload.
    EXPECT_EQ(context->response(), "");
    if (c.node == Node::kLink) {
      // The target still holds "old", which shows the service did not write through the link.
      EXPECT_EQ(root.ReadFile("/data/target"), *c.written);
    } else if (c.written) {
      EXPECT_EQ(root.ReadFile(kThermalNode), *c.written);
    } else {
      // For the absent case, opening without O_CREAT must leave the path missing.
      EXPECT_EQ(access(node.c_str(), F_OK), -1);  // never created
    }
    // Only the listed lines are checked; other log lines are allowed.
    for (const auto& [severity, line] : c.lines) {
      EXPECT_TRUE(log.Has(severity, line)) << line;
    }
  }
}

}  // namespace
}  // namespace vems::vtemperature
