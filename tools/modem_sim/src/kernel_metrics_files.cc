/*
 * Simulates a modem's kernel metrics directory of text files under the root path, kept up to date
 * from an in-memory model of boot records, wake-up counters and PCIe link state, speed and
 * durations. Boot-state events, explicit advances, control-line commands and an optional ticker
 * thread all take the one mutex. Each first folds the real time since the last update into the
 * model, then changes it, then rewrites every file. Files are written only between Start and Stop.
 * Per-file overrides can replace a file's rendered text with fixed bytes or delete the file.
 */
#include "corvane/kernel_metrics_files.h"

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "corvane/control_words.h"
#include "corvane/modem_sim.h"
#include "corvane/root.h"

namespace corvane::modem_sim {
namespace {

constexpr std::string_view kDir = "/sys/kernel/norrel_metrics/modem/";
// Order matters: OnBootState picks entries 1 and 2 by index, and the boot command maps cold,
// partial, warm and dump to these four by position.
constexpr const char* kBootKinds[] = {"cold boot", "partial reset boot", "warm reset boot",
                                      "dump boot"};
// Indexes match wakeups_ and kWakeupEvery, so all three must keep the same order and length.
constexpr const char* kWakeupSources[] = {"NETWORK", "GNSS", "LOG", "CONTROL", "MISC"};
// Ticks between two wake-ups of each source while the link is up.
constexpr uint64_t kWakeupEvery[] = {1, 3, 5, 7, 11};
// Reported as the link-up average once the link has come up at least once; it is not measured.
constexpr uint64_t kLinkUpAverageMs = 45;

// 24 bytes hold "0x", up to 16 hex digits and the terminator.
std::string Hex(uint64_t value) {
  char buffer[24];
  snprintf(buffer, sizeof(buffer), "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

bool IsFile(std::string_view name) {
  return std::find(std::begin(KernelMetricsFiles::kFiles), std::end(KernelMetricsFiles::kFiles),
                   name) != std::end(KernelMetricsFiles::kFiles);
}

// Wraps the out-parameter parser so an unparsable word becomes nullopt.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  uint64_t value = 0;
  if (!modem_sim::ParseNumber(text, value)) return std::nullopt;
  return value;
}

// "\n", "\t", "\\" and "\xNN" in a control line, so any bytes can be forced into a file.
std::optional<std::string> UnescapeBytes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // A lone trailing backslash is rejected instead of being kept.
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '\\':
        out.push_back('\\');
        break;
      // Needs two characters after the 'x'; the pair goes to DecodeHex and its result is appended,
      // then i skips past both.
      case 'x': {
        const std::optional<std::string> byte =
            text.size() - i < 3 ? std::nullopt : DecodeHex(text.substr(i + 1, 2));
        if (!byte) return std::nullopt;
        out += *byte;
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Splits on runs of spaces; once max_words - 1 words are taken, the last word is the rest of the
// line, inner and trailing spaces included. Example: ("raw a b c", 3) gives "raw", "a", "b c". A
// line of only spaces gives no words.
std::vector<std::string_view> Words(std::string_view line, size_t max_words) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    if (words.size() + 1 == max_words) {
      words.push_back(line);
      break;
    }
    const size_t end = line.find(' ');
    words.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return words;
}

// Replaces the file at once: a reader sees the old text or the new one.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  // The temporary sits beside the target, so the rename stays within one directory; O_NOFOLLOW
  // refuses a symlink planted at that name.
  const std::string temp = path + ".tmp";
  android::base::unique_fd fd(
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) {
    *error = temp + ": " + strerror(errno);
    return false;
  }
  if (!android::base::WriteFully(fd, bytes.data(), bytes.size())) {
    *error = temp + ": " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  // Closes the descriptor before the rename, so the full contents are written out by the time the
  // new name appears.
  fd.reset();
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

KernelMetricsFiles::KernelMetricsFiles(KernelMetricsOptions options)
    : options_(std::move(options)) {
  // Sets the base time CatchUpLocked measures from, so model time starts at construction.
  std::lock_guard lock(mutex_);
  last_update_ = std::chrono::steady_clock::now();
}

KernelMetricsFiles::~KernelMetricsFiles() { Stop(); }

bool KernelMetricsFiles::Start(std::string* error) {
  std::string local_error;
  if (error == nullptr) error = &local_error;
  std::error_code ec;
  // The directory is created on every call, even when already started, and before the lock is
  // taken.
  std::filesystem::create_directories(corvane::RootPath(kDir), ec);
  if (ec) {
    *error = corvane::RootPath(kDir) + ": " + ec.message();
    return false;
  }
  std::lock_guard lock(mutex_);
  // A second Start is a no-op that reports success and starts no second ticker.
  if (started_) return true;
  started_ = true;
  stopping_ = false;
  last_update_ = std::chrono::steady_clock::now();
  // WriteLocked checks started_, so the first full write must come after the flag is set.
  WriteAllLocked();
  // With a zero or negative tick there is no thread; model time then moves only when an event,
  // Advance or a command calls CatchUpLocked.
  if (options_.tick.count() > 0) {
    ticker_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // wait_for returns false on timeout, which runs one round of catch-up, tick and write; it
      // returns true once stopping_ is set, ending the thread.
      while (!stop_changed_.wait_for(
          lock, options_.tick, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return stopping_; })) {
        CatchUpLocked();
        TickLocked();
        WriteAllLocked();
      }
    });
  }
  return true;
}

void KernelMetricsFiles::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Notified after the lock is released; the waiting thread rechecks stopping_ under the lock, so
  // the wake-up is not lost.
  stop_changed_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  std::lock_guard lock(mutex_);
  // Cleared only after the join, so the ticker's last write can still happen; afterwards
  // WriteLocked does nothing until the next Start.
  started_ = false;
}

void KernelMetricsFiles::OnBootState(int32_t state) {
  std::lock_guard lock(mutex_);
  // Brings now_ms_ up to date so boot durations and entry timestamps use the current time.
  CatchUpLocked();
  if (state == kBooting) {
    // A repeated booting state keeps the first state before booting but restarts the boot timer.
    if (boot_state_ != kBooting) state_before_booting_ = boot_state_;
    booting_since_ms_ = now_ms_;
  } else if (state == kOnline) {
    // A modem that comes online without booting first took no time to boot.
    const uint64_t took = now_ms_ - booting_since_ms_.value_or(now_ms_);
    // Dump boot is never chosen here; only the boot command records it.
    const int32_t before = booting_since_ms_ ? state_before_booting_ : boot_state_;
    const char* kind = before == kSilentReset ? kBootKinds[1]
                       : before == kCrashExit ? kBootKinds[2]
                                              : kBootKinds[0];
    // A repeated online state records nothing, so one boot counts once.
    if (boot_state_ != kOnline) {
      BootRecord& record = boots_[kind];
      ++record.success;
      record.total_ms += took;
      record.max_ms = std::max(record.max_ms, took);
      Log(std::string("metrics: ") + kind + " took " + std::to_string(took) + " ms");
    }
    booting_since_ms_.reset();
    SetLinkUpLocked(true);
  } else {
    // Any state other than booting or online that arrives mid-boot counts a failure for the kind
    // the boot would have been.
    if (booting_since_ms_) {
      ++boots_[state_before_booting_ == kSilentReset ? kBootKinds[1]
               : state_before_booting_ == kCrashExit ? kBootKinds[2]
                                                     : kBootKinds[0]]
            .fail;
      booting_since_ms_.reset();
    }
    // A recovery failure is counted only for a crash exit while the link was up.
    if (state == kCrashExit && link_up_) ++link_recovery_failures_;
    SetLinkUpLocked(false);
  }
  boot_state_ = state;
  WriteAllLocked();
}

void KernelMetricsFiles::Advance(std::chrono::milliseconds elapsed) {
  std::lock_guard lock(mutex_);
  CatchUpLocked();
  // A negative duration is clamped to zero. The given time is added on top of the real time caught
  // up just before, then one tick follows.
  AdvanceLocked(static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count())));
  TickLocked();
  WriteAllLocked();
}

void KernelMetricsFiles::CatchUpLocked() {
  const auto now = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_update_);
  if (elapsed.count() <= 0) return;
  // Adds the whole milliseconds moved instead of assigning now, so a sub-millisecond remainder
  // carries into the next call. Example: 2.7 ms passed adds 2 ms, and 0.7 ms is kept.
  last_update_ += elapsed;
  AdvanceLocked(static_cast<uint64_t>(elapsed.count()));
}

void KernelMetricsFiles::AdvanceLocked(uint64_t elapsed_ms) {
  now_ms_ += elapsed_ms;
  if (link_up_) {
    up_.duration_ms += elapsed_ms;
    // Speeds outside 1 to 4 add link-up time without adding to any generation's duration.
    if (link_speed_ >= 1 && link_speed_ <= 4) gens_[link_speed_ - 1].duration_ms += elapsed_ms;
  } else {
    down_.duration_ms += elapsed_ms;
  }
}

void KernelMetricsFiles::TickLocked() {
  ++ticks_;
  // ticks_ still advances while the link is down, keeping the wake-up phase continuous, but no
  // wake-ups are counted.
  if (!link_up_) return;
  for (size_t i = 0; i < std::size(wakeups_); ++i) {
    // Example: on tick 15, NETWORK, GNSS and LOG each gain one wake-up; CONTROL and MISC do not.
    if (ticks_ % kWakeupEvery[i] == 0) ++wakeups_[i];
  }
  // Mostly idle in L1.2, active in L0 now and then.
  link_state_ = pinned_link_state_.value_or(ticks_ % 4 == 0 ? 0 : 4);
}

void KernelMetricsFiles::SetLinkUpLocked(bool up) {
  // Only real transitions count, so repeated up or down calls leave counts and timestamps alone.
  if (up == link_up_) return;
  link_up_ = up;
  LinkPeriod& period = up ? up_ : down_;
  ++period.count;
  period.last_entry_ms = now_ms_;
  if (up) {
    // Each link-up takes the speed last set by link-speed and counts one entry for that generation
    // when it is 1 to 4.
    link_speed_ = online_speed_;
    if (link_speed_ >= 1 && link_speed_ <= 4) ++gens_[link_speed_ - 1].count;
    link_state_ = pinned_link_state_.value_or(0);
  } else {
    ++link_down_irqs_;
    link_speed_ = 0;
    // A pinned state overrides the down value 5, as it overrides 0 on link-up.
    link_state_ = pinned_link_state_.value_or(5);
  }
}

std::string KernelMetricsFiles::Render(std::string_view file) const {
  std::lock_guard lock(mutex_);
  return RenderLocked(file);
}

std::string KernelMetricsFiles::RenderLocked(std::string_view file) const {
  std::string text;
  // An unknown file name renders as an empty string.
  if (file == "modem_boot_duration") {
    for (const char* kind : kBootKinds) {
      const auto it = boots_.find(kind);
      // A kind with no record yet still prints, with all counts zero.
      const BootRecord record = it != boots_.end() ? it->second : BootRecord{};
      text += std::string("Boot type: ") + kind + "\n";
      text += "Cumulative success count: " + Hex(record.success) + "\n";
      text += "Cumulative fail count: " + Hex(record.fail) + "\n";
      text += "Cumulative duration msec: " + Hex(record.total_ms) + "\n";
      // Integer average; example: 3 successes totalling 1000 ms print 0x14d (333).
      text += "Average duration msec: " +
              Hex(record.success > 0 ? record.total_ms / record.success : 0) + "\n";
      text += "Max duration msec: " + Hex(record.max_ms) + "\n\n";
    }
  } else if (file == "modem_wakeup_ap") {
    for (size_t i = 0; i < std::size(wakeups_); ++i) {
      text += std::string("wakeup source: ") + kWakeupSources[i] + "[" + std::to_string(i) +
              "], count " + std::to_string(wakeups_[i]) + "\n";
    }
  } else if (file == "pcie_link_state") {
    text = "current link state: " + std::to_string(link_state_) + "\n";
  } else if (file == "pcie_link_duration") {
    // Printed in decimal and can be 0 (GEN0) while the link is down, or any value link-speed
    // allows.
    text = "link_speed: GEN" + std::to_string(link_speed_) + "\n";
    for (int i = 0; i < 4; ++i) {
      text += "Gen" + std::to_string(i + 1) + ":\n\tcount: " + Hex(gens_[i].count) +
              "\n\tduration msec: " + Hex(gens_[i].duration_ms) + "\n";
    }
  } else if (file == "pcie_link_stats") {
    text = "link up failure count: 0x0\n";
    text += "link recovery failure count: " + Hex(link_recovery_failures_) + "\n";
    text += "link down irq count: " + Hex(link_down_irqs_) + "\n";
    text += "link cmpl timeout irq count: 0x0\n";
    text += "link up average time: " + Hex(up_.count > 0 ? kLinkUpAverageMs : 0) + "\n";
  } else if (file == "pcie_link_updown") {
    for (const auto& [name, period] : {std::pair{"up", &up_}, std::pair{"down", &down_}}) {
      text += std::string("Link ") + name + ":\n\tCumulative count: " + Hex(period->count) +
              "\n\tCumulative duration msec: " + Hex(period->duration_ms) +
              "\n\tLast entry timestamp msec: " + Hex(period->last_entry_ms) + "\n";
    }
  }
  return text;
}

void KernelMetricsFiles::WriteAllLocked() {
  for (std::string_view file : kFiles) WriteLocked(file);
}

void KernelMetricsFiles::WriteLocked(std::string_view file) {
  // Before Start or after Stop, model changes stay in memory and reach disk on the next write
  // after a Start.
  if (!started_) return;
  const std::string path = corvane::RootPath(std::string(kDir) + std::string(file));
  std::string error;
  const auto forced = forced_.find(file);
  // An override wins over the model: nullopt deletes the file, where an already-absent file is not
  // an error, and a string is written as is. Write errors are only logged, never returned.
  if (forced != forced_.end()) {
    if (!forced->second) {
      if (unlink(path.c_str()) != 0 && errno != ENOENT)
        Log("metrics: " + path + ": " + strerror(errno));
      return;
    }
    if (!ReplaceFile(path, *forced->second, &error)) Log("metrics: " + error);
    return;
  }
  if (!ReplaceFile(path, RenderLocked(file), &error)) Log("metrics: " + error);
}

bool KernelMetricsFiles::RunCommand(std::string_view line, std::string* error) {
  std::string local_error;
  if (error == nullptr) error = &local_error;
  // Only a line beginning exactly with "raw " keeps TEXT's spaces in one word; a leading space
  // makes such a line split like any other.
  const std::vector<std::string_view> views = Words(line, line.starts_with("raw ") ? 3 : 8);
  if (views.empty()) {
    *error = "metrics: what? (tick, boot, wakeup, link-state, link-speed, raw, remove, restore)";
    return false;
  }
  const std::vector<std::string> words(views.begin(), views.end());
  std::vector<std::string> args;
  const MetricsLine* row = tools::FindCommand(Commands(), words, &args);
  // Matching happens before the lock; the handlers rely on this lock being held.
  std::lock_guard lock(mutex_);
  CatchUpLocked();
  std::string why;
  // A handler that fails without a message gets the generic bad-line error. Time was already
  // caught up either way, but the files are rewritten only on success.
  if (row == nullptr || !row->handler(*this, args, &why)) {
    *error = why.empty() ? "metrics: bad line \"" + std::string(line) + "\"" : why;
    return false;
  }
  WriteAllLocked();
  return true;
}

std::string KernelMetricsFiles::Usage() {
  return tools::TableHelp(Commands(), kControlHelpColumn, "metrics ");
}

// The handlers run with the model's lock held (RunCommand takes it).
std::span<const KernelMetricsFiles::MetricsLine> KernelMetricsFiles::Commands() {
  static const MetricsLine kRows[] = {
      {"tick", "[MS]", 0, 1,
       [](KernelMetricsFiles& files, const std::vector<std::string>& args, std::string* error)
           PW_NO_LOCK_SAFETY_ANALYSIS {
             // tick adds the time plus one tick on top of the real time RunCommand already caught
             // up.
             std::optional<uint64_t> ms = args.size() == 1 ? ParseNumber(args[0]) : 1000;
             if (!ms) {
               *error = "metrics tick: MS is a number";
               return false;
             }
             files.AdvanceLocked(*ms);
             files.TickLocked();
             return true;
           },
       "let MS (default 1000) pass now"},
      {"boot", "cold|partial|warm|dump MS [fail]", 2, 3,
       [](KernelMetricsFiles& files, const std::vector<std::string>& args, std::string* error)
           PW_NO_LOCK_SAFETY_ANALYSIS {
             // A third word other than "fail" falls back to the generic bad-line error.
             if (args.size() == 3 && args[2] != "fail") return false;
             const std::string_view kinds[] = {"cold", "partial", "warm", "dump"};
             const auto kind = std::find(std::begin(kinds), std::end(kinds), args[0]);
             const std::optional<uint64_t> ms = ParseNumber(args[1]);
             if (kind == std::end(kinds) || !ms) {
               *error = "metrics boot: cold|partial|warm|dump MS [fail]";
               return false;
             }
             BootRecord& record = files.boots_[kBootKinds[kind - std::begin(kinds)]];
             if (args.size() == 3) {
               // A failed boot still needs a parsable MS but adds nothing to the durations.
               ++record.fail;
             } else {
               ++record.success;
               record.total_ms += *ms;
               record.max_ms = std::max(record.max_ms, *ms);
             }
             return true;
           },
       "record one boot"},
      {"wakeup", "NETWORK|GNSS|LOG|CONTROL|MISC [N]", 1, 2,
       [](KernelMetricsFiles& files, const std::vector<std::string>& args, std::string* error)
           PW_NO_LOCK_SAFETY_ANALYSIS {
             const auto source =
                 std::find(std::begin(kWakeupSources), std::end(kWakeupSources), args[0]);
             // Source names must match the upper-case spelling exactly; N defaults to 1.
             const std::optional<uint64_t> count = args.size() == 2 ? ParseNumber(args[1]) : 1;
             if (source == std::end(kWakeupSources) || !count) {
               *error = "metrics wakeup: NETWORK|GNSS|LOG|CONTROL|MISC [N]";
               return false;
             }
             files.wakeups_[source - std::begin(kWakeupSources)] += *count;
             return true;
           },
       "count N wake-ups"},
      {"link-state", "N|auto", 1, 1,
       [](KernelMetricsFiles& files, const std::vector<std::string>& args, std::string* error)
           PW_NO_LOCK_SAFETY_ANALYSIS {
             const std::optional<uint64_t> state = ParseNumber(args[0]);
             // auto is tested before the parse result is used. Unpinning leaves the current state
             // until the next tick or link change.
             if (args[0] == "auto") {
               files.pinned_link_state_.reset();
             } else if (state && *state <= 0x7fffffff) {
               files.pinned_link_state_ = static_cast<int32_t>(*state);
               files.link_state_ = *files.pinned_link_state_;
             } else {
               *error = "metrics link-state: N or auto";
               return false;
             }
             return true;
           },
       "pin the link state (auto: follow the modem again)"},
      {"link-speed", "N", 1, 1,
       [](KernelMetricsFiles& files, const std::vector<std::string>& args, std::string* error)
           PW_NO_LOCK_SAFETY_ANALYSIS {
             const std::optional<uint64_t> speed = ParseNumber(args[0]);
             if (!speed || *speed > 9) {
               *error = "metrics link-speed: one digit";
               return false;
             }
             files.online_speed_ = static_cast<int32_t>(*speed);
             // Time before this command was already charged to the old speed by the catch-up.
             // While up, every accepted command counts one more entry for a generation from 1 to
             // 4, even at an unchanged speed.
             if (files.link_up_) {
               files.link_speed_ = files.online_speed_;
               if (files.link_speed_ >= 1 && files.link_speed_ <= 4) {
                 ++files.gens_[files.link_speed_ - 1].count;
               }
             }
             return true;
           },
       "the link speed while online"},
      {"raw", "FILE TEXT", 2, 2,
       [](KernelMetricsFiles& files, const std::vector<std::string>& args, std::string* error)
           PW_NO_LOCK_SAFETY_ANALYSIS {
             // An unknown FILE returns false without a message, giving the generic error.
             if (!IsFile(args[0])) return false;
             std::optional<std::string> bytes = UnescapeBytes(args[1]);
             if (!bytes) {
               *error = "metrics raw: bad escape (\\n, \\t, \\\\, \\xNN)";
               return false;
             }
             // Replaces any earlier override, including a remove, for that file.
             files.forced_[args[0]] = std::move(*bytes);
             return true;
           },
       "force FILE's bytes (\\n, \\t, \\xNN)"},
      {"remove", "FILE|all", 1, 1, &KernelMetricsFiles::Force<false>,
       "FILE (or every file) disappears"},
      {"restore", "FILE|all", 1, 1, &KernelMetricsFiles::Force<true>,
       "FILE (or every file) shows the model again"},
  };
  return kRows;
}

template <bool kRestore>
bool KernelMetricsFiles::Force(KernelMetricsFiles& files, const std::vector<std::string>& args,
                               std::string*) {
  // Returns false when the name is neither "all" nor a known file; otherwise "all" hits every
  // entry of kFiles. Restore erases the override, and remove stores nullopt so WriteLocked deletes
  // the file.
  if (args[0] != "all" && !IsFile(args[0])) return false;
  for (std::string_view file : kFiles) {
    if (args[0] != "all" && args[0] != file) continue;
    if (kRestore) {
      files.forced_.erase(std::string(file));
    } else {
      files.forced_[std::string(file)] = std::nullopt;
    }
  }
  return true;
}

void KernelMetricsFiles::Log(const std::string& line) const {
  // Without a log callback, messages, including write errors, are dropped.
  if (options_.log) options_.log(line);
}

}  // namespace corvane::modem_sim
