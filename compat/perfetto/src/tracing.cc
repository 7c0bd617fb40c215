#include "perfetto/tracing/tracing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "trace_config_file.h"
#include "trace_sink.h"
#include "tracing_muxer.h"

namespace perfetto {
namespace {

using internal::SessionState;
using internal::TraceSink;
using internal::TracingMuxer;

std::atomic<bool> g_initialized{false};

class TracingSessionImpl : public TracingSession {
 public:
  explicit TracingSessionImpl(BackendType backend) : state_(std::make_shared<SessionState>()) {
    state_->id = TracingMuxer::Get()->NextSessionId();
    state_->backend = backend == kUnspecifiedBackend ? kInProcessBackend : backend;
  }
  ~TracingSessionImpl() override { StopBlocking(); }

  void Setup(const TraceConfig& config, int fd) override {
    TracingMuxer::Get()->RunSync([&] {
      if (state_->started) {
        std::fprintf(stderr, "perfetto: Setup() after Start() is ignored\n");
        return;
      }
      state_->config = config;
      if (fd < 0) {
        state_->sink = std::make_shared<TraceSink>(-1, "memory");
        return;
      }
      const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      const std::string description = "file descriptor " + std::to_string(fd);
      if (own < 0) {
        std::fprintf(stderr, "perfetto: cannot use %s: %s; nothing will be recorded\n",
                     description.c_str(), std::strerror(errno));
      }
      state_->sink = std::make_shared<TraceSink>(own, description);
      if (own < 0) state_->sink->Close();
    });
  }

  void Start() override {
    auto state = state_;
    TracingMuxer::Get()->PostTask([state] { TracingMuxer::Get()->StartSession(state); });
  }
  void StartBlocking() override {
    TracingMuxer::Get()->RunSync([&] { TracingMuxer::Get()->StartSession(state_); });
  }
  void Stop() override {
    auto state = state_;
    TracingMuxer::Get()->PostTask([state] { TracingMuxer::Get()->StopSession(state); });
  }
  void StopBlocking() override {
    TracingMuxer::Get()->RunSync([&] { TracingMuxer::Get()->StopSession(state_); });
  }

  std::vector<char> ReadTraceBlocking() override {
    std::shared_ptr<TraceSink> sink;
    TracingMuxer::Get()->RunSync([&] { sink = state_->sink; });
    return sink ? sink->Contents() : std::vector<char>();
  }

 private:
  std::shared_ptr<SessionState> state_;
};

// The host's stand-in for a session of the system tracing service.
void StartConfigFileSession() {
  const char* path = std::getenv("CORVANE_TRACE_CONFIG");
  if (!path || !*path) return;
  internal::TraceConfigFile file;
  std::string error;
  if (!internal::LoadTraceConfigFile(path, &file, &error)) {
    std::fprintf(stderr, "perfetto: %s; not tracing\n", error.c_str());
    return;
  }
  android::base::unique_fd fd = internal::OpenTraceFile(file.output, &error);
  if (!fd.ok()) {
    std::fprintf(stderr, "perfetto: %s; not tracing\n", error.c_str());
    return;
  }
  auto session = std::make_shared<SessionState>();
  TracingMuxer* muxer = TracingMuxer::Get();
  session->id = muxer->NextSessionId();
  session->config = std::move(file.config);
  session->sink = std::make_shared<TraceSink>(fd.release(), file.output);
  session->backend = kSystemBackend;
  // The session lasts as long as the process.
  muxer->RunSync([&] { muxer->StartSession(session); });
  std::fprintf(stderr, "perfetto: recording a trace into %s (config %s)\n", file.output.c_str(),
               path);
}

}  // namespace

void Tracing::Initialize(const TracingInitArgs& args) {
  static std::once_flag once;
  std::call_once(once, [&] {
    TracingMuxer::Get()->EnsureServiceThread();
    if (args.backends & kSystemBackend) StartConfigFileSession();
    g_initialized.store(true);
  });
}

bool Tracing::IsInitialized() { return g_initialized.load(); }

std::unique_ptr<TracingSession> Tracing::NewTrace(BackendType backend) {
  return std::make_unique<TracingSessionImpl>(backend);
}

}  // namespace perfetto
