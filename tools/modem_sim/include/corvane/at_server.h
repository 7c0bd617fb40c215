#pragma once

#include <android-base/unique_fd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pw_sync/mutex.h"

// The modem's local AT command server, simulated: a TCP listener on 127.0.0.1 that answers each
// command line ("\r" or "\n" ends it) with its echo, the scripted response lines and a final
// "OK" or "ERROR", like a modem in verbose mode. It can also stay silent, as a hung modem does.
namespace corvane::modem_sim {

inline constexpr uint16_t kDefaultAtPort = 60002;

// CORVANE_AT_PORT when it holds a valid port, 60002 otherwise.
uint16_t AtPortFromEnvironment();

struct AtResponse {
  std::vector<std::string> lines;
  bool ok = true;     // the final result: "OK" or "ERROR"
  bool hang = false;  // echo the command (when echo is on), then never answer it
};

class AtServer {
 public:
  // Answers "AT", "ATV1", "ATE0"/"ATE1", "AT+CGMR", "AT+CPIN?" and any "AT+CPIN=..." set command;
  // other commands get "ERROR" unless scripted.
  explicit AtServer(std::function<void(std::string_view)> log = {});
  ~AtServer();
  AtServer(const AtServer&) = delete;
  AtServer& operator=(const AtServer&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free port).
  bool Start(uint16_t port, std::string* error = nullptr);
  void Stop() PW_LOCKS_EXCLUDED(mutex_);
  uint16_t port() const { return port_; }

  // The answer to a command (matched without case, leading and trailing blanks ignored).
  void SetResponse(std::string_view command, AtResponse response) PW_LOCKS_EXCLUDED(mutex_);
  // Echo each command line before its answer (on by default).
  void SetEcho(bool echo) PW_LOCKS_EXCLUDED(mutex_);
  // Read commands but never answer them.
  void SetSilent(bool silent) PW_LOCKS_EXCLUDED(mutex_);
  // Each reply (echo and answer together) goes out as a first piece of `first` bytes, then pieces
  // of `size` bytes, each its own write after a short pause, as a modem under load may deliver
  // it. (1, 1) answers byte by byte; (k, 0) splits once at byte k; (0, 0) turns it off.
  void SetReplyPieces(size_t first, size_t size) PW_LOCKS_EXCLUDED(mutex_);

  // Every command line received, in order.
  std::vector<std::string> Commands() const PW_LOCKS_EXCLUDED(mutex_);
  int ConnectionCount() const PW_LOCKS_EXCLUDED(mutex_);

 private:
  void AcceptLoop();
  void Serve(int fd);
  std::string Answer(const std::string& command) const PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  std::function<void(std::string_view)> log_;
  android::base::unique_fd listen_fd_;  // changed only while the accept thread is not running
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};

  mutable pw::sync::Mutex mutex_;
  std::map<std::string, AtResponse> responses_
      PW_GUARDED_BY(mutex_);  // keyed by the upper-case command
  bool echo_ PW_GUARDED_BY(mutex_) = true;
  bool silent_ PW_GUARDED_BY(mutex_) = false;
  size_t first_piece_ PW_GUARDED_BY(mutex_) = 0;
  size_t piece_size_ PW_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> commands_ PW_GUARDED_BY(mutex_);
  int connections_ PW_GUARDED_BY(mutex_) = 0;
  std::vector<int> open_fds_ PW_GUARDED_BY(mutex_);  // owned by their Serve threads
  std::vector<std::thread> connection_threads_ PW_GUARDED_BY(mutex_);
};

}  // namespace corvane::modem_sim
