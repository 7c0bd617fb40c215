// Cost of one log line through the ring tee (ring formatter, then the log daemon logger) against
// the log daemon logger alone. The platform logger writes to standard error, which is sent to
// /dev/null here so the terminal does not dominate the numbers.
#include <android-base/logging.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "corvane_platform/core/circular_log_buffer.h"

namespace {

using norrel_modem::corvane_platform_core::CircularLogBuffer;

void LogLines(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    LOG(INFO) << "Sending AT command: AT+CSQ " << ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlatformLoggerOnly(benchmark::State& state) {
  android::base::SetLogger(android::base::LogdLogger(android::base::MAIN));
  LogLines(state);
}

void BM_RingTee(benchmark::State& state) {
  // A ring of its own per run, full from the start, so every line also evicts one.
  static CircularLogBuffer* ring = nullptr;
  if (ring == nullptr) {
    ring = new CircularLogBuffer();
    for (size_t n = 0; n < CircularLogBuffer::kDefaultCapacity; ++n) {
      ring->Log(android::base::MAIN, android::base::INFO, "trisk", "f.cc", 1, "warm-up");
    }
  }
  ring->RegisterToLoggingFramework();
  LogLines(state);
}

// The ring's own share: formatting plus one append under the lock.
void BM_RingOnly(benchmark::State& state) {
  CircularLogBuffer ring;
  int i = 0;
  for (auto _ : state) {
    const std::string message = "Sending AT command: AT+CSQ " + std::to_string(++i);
    ring.Log(android::base::MAIN, android::base::INFO, "trisk", "core/at_command.cc", 42,
             message.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlatformLoggerOnly);
BENCHMARK(BM_RingTee);
BENCHMARK(BM_RingOnly);

// Keeps each benchmark's time per line for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        ns_per_line[run.run_name.function_name] =
            run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      }
    }
  }
  std::map<std::string, double> ns_per_line;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int saved_stderr = dup(STDERR_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  RatioReporter reporter;
  dup2(null_fd, STDERR_FILENO);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  dup2(saved_stderr, STDERR_FILENO);
  android::base::SetLogger(android::base::StderrLogger);

  const auto plain = reporter.ns_per_line.find("BM_PlatformLoggerOnly");
  const auto tee = reporter.ns_per_line.find("BM_RingTee");
  if (plain != reporter.ns_per_line.end() && tee != reporter.ns_per_line.end() &&
      plain->second > 0) {
    printf("log line: platform logger %.0f ns, ring tee %.0f ns, ratio tee/platform %.2f\n",
           plain->second, tee->second, tee->second / plain->second);
  }
  benchmark::Shutdown();
  return 0;
}
