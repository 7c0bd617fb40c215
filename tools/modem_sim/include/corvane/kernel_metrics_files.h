#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/command_table.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

// The modem driver's statistics files under "/sys/kernel/norrel_metrics/modem/": written when the
// simulator starts, then kept up to date as the modem boots, wakes the application processor and
// moves its PCIe link between power states and speeds. Each write replaces the whole file at once,
// so a reader never sees half of one.
namespace corvane::modem_sim {

struct KernelMetricsOptions {
  // Time between periodic updates (wake-ups, link states, durations); zero: only on events and
  // "metrics tick" lines.
  std::chrono::milliseconds tick{1000};
  std::function<void(std::string_view)> log;
};

class KernelMetricsFiles {
 public:
  // File names below the metrics directory.
  static constexpr std::string_view kFiles[] = {"modem_boot_duration", "modem_wakeup_ap",
                                                "pcie_link_state",     "pcie_link_duration",
                                                "pcie_link_stats",     "pcie_link_updown"};

  explicit KernelMetricsFiles(KernelMetricsOptions options = {});
  ~KernelMetricsFiles();
  KernelMetricsFiles(const KernelMetricsFiles&) = delete;
  KernelMetricsFiles& operator=(const KernelMetricsFiles&) = delete;

  // Writes every file under the current CORVANE_ROOT and starts the periodic updates.
  bool Start(std::string* error = nullptr) PW_LOCKS_EXCLUDED(mutex_);
  void Stop() PW_LOCKS_EXCLUDED(mutex_);

  // Follows a raw boot state: coming online records a boot (its kind from the state before
  // booting) and brings the link up; offline, reset and crash take it down.
  void OnBootState(int32_t state) PW_LOCKS_EXCLUDED(mutex_);
  // Lets `elapsed` pass: link durations grow, the modem wakes the AP now and then.
  void Advance(std::chrono::milliseconds elapsed) PW_LOCKS_EXCLUDED(mutex_);

  // A control line without its leading "metrics " (see Usage()); false with `error` when bad.
  bool RunCommand(std::string_view line, std::string* error = nullptr) PW_LOCKS_EXCLUDED(mutex_);
  static std::string Usage();

  // The text a file holds now (as the model renders it, whatever was forced on disk).
  std::string Render(std::string_view file) const PW_LOCKS_EXCLUDED(mutex_);

 private:
  struct BootRecord {
    uint64_t success = 0;
    uint64_t fail = 0;
    uint64_t total_ms = 0;
    uint64_t max_ms = 0;
  };
  struct LinkPeriod {
    uint64_t count = 0;
    uint64_t duration_ms = 0;
    uint64_t last_entry_ms = 0;
  };

  // A control line's words after its verb; false (with `error`, or none for a bad line).
  using MetricsHandler = bool (*)(KernelMetricsFiles& files, const std::vector<std::string>& args,
                                  std::string* error);
  using MetricsLine = tools::Command<MetricsHandler>;
  static std::span<const MetricsLine> Commands();
  // "remove" and "restore"; called with the lock held, like every handler.
  template <bool kRestore>
  static bool Force(KernelMetricsFiles& files, const std::vector<std::string>& args,
                    std::string* error) PW_NO_LOCK_SAFETY_ANALYSIS;

  std::string RenderLocked(std::string_view file) const PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void WriteAllLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void WriteLocked(std::string_view file) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void AdvanceLocked(uint64_t elapsed_ms) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Brings the model up to the real time that passed since its last update.
  void CatchUpLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void TickLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SetLinkUpLocked(bool up) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void Log(const std::string& line) const;

  const KernelMetricsOptions options_;
  mutable pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable stop_changed_;
  bool started_ PW_GUARDED_BY(mutex_) = false;
  bool stopping_ PW_GUARDED_BY(mutex_) = false;
  std::thread ticker_;  // joined by Stop

  // The model.
  uint64_t now_ms_ PW_GUARDED_BY(mutex_) = 0;  // time since the simulated kernel booted
  std::chrono::steady_clock::time_point last_update_ PW_GUARDED_BY(mutex_);
  uint64_t ticks_ PW_GUARDED_BY(mutex_) = 0;
  int32_t boot_state_ PW_GUARDED_BY(mutex_) = 0;
  int32_t state_before_booting_ PW_GUARDED_BY(mutex_) = 0;
  std::optional<uint64_t> booting_since_ms_ PW_GUARDED_BY(mutex_);
  std::map<std::string, BootRecord> boots_ PW_GUARDED_BY(mutex_);
  uint64_t wakeups_[5] PW_GUARDED_BY(mutex_) = {};
  bool link_up_ PW_GUARDED_BY(mutex_) = false;
  int32_t link_state_ PW_GUARDED_BY(mutex_) = 5;  // L2 while the modem is off
  std::optional<int32_t> pinned_link_state_ PW_GUARDED_BY(mutex_);
  int32_t link_speed_ PW_GUARDED_BY(mutex_) = 0;
  int32_t online_speed_ PW_GUARDED_BY(mutex_) = 3;
  LinkPeriod gens_[4] PW_GUARDED_BY(mutex_);  // Gen1 to Gen4
  uint64_t link_down_irqs_ PW_GUARDED_BY(mutex_) = 0;
  uint64_t link_recovery_failures_ PW_GUARDED_BY(mutex_) = 0;
  LinkPeriod up_ PW_GUARDED_BY(mutex_);
  LinkPeriod down_ PW_GUARDED_BY(mutex_);
  // Files whose bytes a control line forced (or removed: nullopt); updates leave them alone.
  std::map<std::string, std::optional<std::string>, std::less<>> forced_ PW_GUARDED_BY(mutex_);
};

}  // namespace corvane::modem_sim
