#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// A small logging facade over the platform log: one process-wide configuration (tag and most
// verbose level), set by the first initialisation only; each message goes out as
// "<module>: <text>" under the tag, cut into entries the platform log can carry.
namespace norrel_modem::corvane_platform_core::kernel_metrics {

enum class LogLevel { kError = 1, kWarn, kInfo, kDebug, kTrace };

struct LogFacadeConfig {
  // Empty: each message is written under its module name, without a prefix.
  std::string tag;
  LogLevel max_level = LogLevel::kError;
};

// True when this call set the configuration; later calls change nothing and return false.
bool InitLogFacade(const LogFacadeConfig& config);
// False before the facade is initialised: messages are then dropped.
bool LogFacadeEnabled(LogLevel level);
void LogFacadeWrite(LogLevel level, std::string_view module, std::string_view text);

// Largest piece of text one platform log entry gets from the facade.
inline constexpr size_t kLogEntryMaxText = 4000;

// Collects text and hands it to the sink in entries of at most kLogEntryMaxText bytes; a full
// buffer is cut after its last line break (which is dropped) so lines stay whole where they can.
// NUL bytes become spaces, since the platform log ends an entry at a NUL.
class PlatformLogWriter {
 public:
  using Sink = std::function<void(int priority, const std::string& tag, const std::string& text)>;

  PlatformLogWriter(int priority, std::string tag, Sink sink);
  ~PlatformLogWriter();  // flushes
  PlatformLogWriter(const PlatformLogWriter&) = delete;
  PlatformLogWriter& operator=(const PlatformLogWriter&) = delete;

  void Write(std::string_view text);
  // Hands over what is buffered, if anything.
  void Flush();

 private:
  void FlushFull();
  void Emit(size_t length);

  int priority_;
  std::string tag_;
  Sink sink_;
  std::string buffer_;
};

}  // namespace norrel_modem::corvane_platform_core::kernel_metrics
