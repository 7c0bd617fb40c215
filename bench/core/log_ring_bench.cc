// Cost of one log line through the ring tee (ring formatter, then the log daemon logger) against
// the log daemon logger alone, and of the log daemon logger against a plain write of the same
// line. The platform logger writes to standard error, which is sent to /dev/null here so the
// terminal does not dominate the numbers.
#include <android-base/logging.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "corvane_platform/core/circular_log_buffer.h"
#include "pw_toolchain/no_destructor.h"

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
  static CircularLogBuffer* const ring = [] {
    static pw::NoDestructor<CircularLogBuffer> held;
    for (size_t n = 0; n < CircularLogBuffer::kDefaultCapacity; ++n) {
      held->Log(android::base::MAIN, android::base::INFO, "trisk", "f.cc", 1, "warm-up");
    }
    return held.get();
  }();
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

// The floor for the log daemon logger: one write of a line of the same length as the ones above
// ("MM-DD HH:MM:SS.mmm   pid   tid I tag     : Sending AT command: AT+CSQ <n>").
void BM_PlainWrite(benchmark::State& state) {
  std::string line = "12-15 03:10:20.123  4242  4242 I core_log_ring_bench: ";
  line += "Sending AT command: AT+CSQ 1000000\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(STDERR_FILENO, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
}

// As a UMI connection thread logs: three lines from a thread that has not logged before, against
// a thread that makes the same three plain writes.
void BM_FreshThreadLogdLines(benchmark::State& state) {
  android::base::SetLogger(android::base::LogdLogger(android::base::MAIN));
  for (auto _ : state) {
    std::thread([] {
      LOG(INFO) << "Logging umi client usage";
      LOG(INFO) << "Caller of UMI: uid=1000(user), pid=4242(corvane_platfor), ppid=4000(bash)";
      LOG(INFO) << "Modem state: Online (RPC Ready)";
    }).join();
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

void BM_FreshThreadPlainWrites(benchmark::State& state) {
  const std::string prefix = "12-15 03:10:20.123  4242  4242 I core_log_ring_bench: ";
  const std::string lines[] = {
      prefix + "Logging umi client usage\n",
      prefix + "Caller of UMI: uid=1000(user), pid=4242(corvane_platfor), ppid=4000(bash)\n",
      prefix + "Modem state: Online (RPC Ready)\n"};
  for (auto _ : state) {
    std::thread([&lines] {
      for (const std::string& line : lines) {
        benchmark::DoNotOptimize(write(STDERR_FILENO, line.data(), line.size()));
      }
    }).join();
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

BENCHMARK(BM_PlatformLoggerOnly);
BENCHMARK(BM_PlainWrite);
BENCHMARK(BM_FreshThreadLogdLines);
BENCHMARK(BM_FreshThreadPlainWrites);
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

  // "<what>: <a> ns against <b> ns, ratio a/b", when both ran.
  auto print_ratio = [&reporter](const char* what, const char* a, const char* b) {
    const auto x = reporter.ns_per_line.find(a);
    const auto y = reporter.ns_per_line.find(b);
    if (x == reporter.ns_per_line.end() || y == reporter.ns_per_line.end() || y->second <= 0) {
      return;
    }
    printf("%s: %s %.0f ns, %s %.0f ns, ratio %.2f\n", what, a, x->second, b, y->second,
           x->second / y->second);
  };
  print_ratio("log line, ring tee against the platform logger", "BM_RingTee",
              "BM_PlatformLoggerOnly");
  print_ratio("log line, platform logger against a plain write of the line",
              "BM_PlatformLoggerOnly", "BM_PlainWrite");
  print_ratio("three lines from a new thread, platform logger against plain writes",
              "BM_FreshThreadLogdLines", "BM_FreshThreadPlainWrites");
  benchmark::Shutdown();
  return 0;
}
