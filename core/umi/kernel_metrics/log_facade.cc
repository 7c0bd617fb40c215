/*
 * Sends leveled log text to the Android platform log under one process-wide configuration, which
 * the first successful InitLogFacade call fixes. LogFacadeWrite drops text until that call has
 * happened and drops text above max_level. It then streams the text through a PlatformLogWriter.
 * The writer buffers characters and hands entries of at most kLogEntryMaxText characters to its
 * sink, and its destructor flushes what remains.
 */
#include "corvane_platform/core/umi/kernel_metrics/log_facade.h"

#include <android/log.h>

#include <atomic>
#include <mutex>

#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core::kernel_metrics {
namespace {

// Set once and never changed or freed, so readers need no lock.
std::atomic<const LogFacadeConfig*> g_config{nullptr};

void WriteToPlatformLog(int priority, const std::string& tag, const std::string& text) {
  __android_log_write(priority, tag.c_str(), text.c_str());
}

}  // namespace

// Only the first call copies the config and returns true; every later call returns false and
// leaves the stored config as it was. NoDestructor keeps the copy alive through shutdown, so the
// pointer in g_config never dangles.
bool InitLogFacade(const LogFacadeConfig& config) {
  static std::once_flag once;
  bool done = false;
  std::call_once(once, [&] {
    static const pw::NoDestructor<LogFacadeConfig> held(config);
    // The release store pairs with the acquire loads in the readers, so a reader that sees the
    // pointer also sees the fully built config.
    g_config.store(held.get(), std::memory_order_release);
    done = true;
  });
  return done;
}

bool LogFacadeEnabled(LogLevel level) {
  const LogFacadeConfig* config = g_config.load(std::memory_order_acquire);
  return config != nullptr && level <= config->max_level;
}

void LogFacadeWrite(LogLevel level, std::string_view module, std::string_view text) {
  const LogFacadeConfig* config = g_config.load(std::memory_order_acquire);
  if (config == nullptr || level > config->max_level) return;
  // Every level other than kError is written at INFO priority.
  const int priority = level == LogLevel::kError ? ANDROID_LOG_ERROR : ANDROID_LOG_INFO;
  // With an empty tag the module becomes the tag and the text goes out alone. Otherwise the entry
  // reads "module: text" under the configured tag, as in "kernel_metrics_main: ..." in the tests.
  if (config->tag.empty()) {
    PlatformLogWriter writer(priority, std::string(module), WriteToPlatformLog);
    writer.Write(text);
    return;
  }
  PlatformLogWriter writer(priority, config->tag, WriteToPlatformLog);
  writer.Write(module);
  writer.Write(": ");
  writer.Write(text);
}

PlatformLogWriter::PlatformLogWriter(int priority, std::string tag, Sink sink)
    : priority_(priority), tag_(std::move(tag)), sink_(std::move(sink)) {
  buffer_.reserve(kLogEntryMaxText);
}

PlatformLogWriter::~PlatformLogWriter() { Flush(); }

void PlatformLogWriter::Write(std::string_view text) {
  for (char c : text) {
    // The sink passes c_str(), so an embedded NUL would cut the entry short; it becomes a space
    // instead.
    buffer_.push_back(c == '\0' ? ' ' : c);
    // Flushing at the limit keeps the buffer from growing past kLogEntryMaxText.
    if (buffer_.size() == kLogEntryMaxText) FlushFull();
  }
}

void PlatformLogWriter::Flush() {
  if (!buffer_.empty()) Emit(buffer_.size());
}

void PlatformLogWriter::FlushFull() {
  // The entry is cut at the last newline, and that newline is dropped. With a limit of 8,
  // "ab\ncdefg" emits "ab" and keeps "cdefg". If there is no newline, or the only one is at
  // position 0, the whole buffer goes out as it is.
  const size_t newline = buffer_.rfind('\n');
  if (newline == std::string::npos || newline == 0) {
    Emit(buffer_.size());
    return;
  }
  // The entry ends where the line does; the rest starts the next entry.
  sink_(priority_, tag_, buffer_.substr(0, newline));
  buffer_.erase(0, newline + 1);
}

void PlatformLogWriter::Emit(size_t length) {
  sink_(priority_, tag_, buffer_.substr(0, length));
  buffer_.erase(0, length);
}

}  // namespace norrel_modem::corvane_platform_core::kernel_metrics
