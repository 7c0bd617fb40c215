#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/control_words.h"
#include "pw_rpc/client.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_sync/mutex.h"

// The modem's periphery as the daemon sees it on the host: the IPC driver's throughput test node,
// the modem's UART console, and the radio interface layer that the RIL client library talks to.
namespace corvane::modem_sim {

using LogFunction = std::function<void(std::string_view)>;

// "/dev/oem_test": takes what the daemon writes at a set rate (its sink) and sends data at a set
// rate while a downlink test runs (its source).
class TestNode {
 public:
  TestNode(pw::rpc::Client& client, uint32_t channel_id, LogFunction log);
  ~TestNode();
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  bool Start(std::string* error);
  void Stop() PW_LOCKS_EXCLUDED(calls_mutex_);

  // Starts or stops the source as the legacy test's requests say.
  void OnLegacyRequest(std::string_view fields);
  // "tput ..." control lines, without the "tput "; false (with `error`) for a bad one.
  bool RunCommand(std::string_view line, std::string* error) PW_LOCKS_EXCLUDED(calls_mutex_);
  static std::string Help();

 private:
  static std::span<const ControlLine<TestNode>> Commands();
  // ThroughputTest.Start on the daemon; its answer is logged.
  void Call(std::string_view client, std::string_view test);
  void Loop();
  void SetSource(bool on);
  void Log(const std::string& line) const;

  pw::rpc::Client& client_;
  uint32_t channel_id_;
  LogFunction log_;
  android::base::unique_fd listen_fd_;
  android::base::unique_fd wake_fd_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> sink_rate_{0};  // bytes per second, 0: as fast as it comes
  std::atomic<uint64_t> source_rate_{200'000'000};
  std::atomic<uint32_t> frame_size_{60000};
  std::atomic<bool> sourcing_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> sent_{0};
  pw::sync::Mutex calls_mutex_;
  std::vector<pw::rpc::RawUnaryReceiver> calls_ PW_GUARDED_BY(calls_mutex_);
};

// The modem's console on a pseudo-terminal, linked as "dev/ttyS2" in the root (where the daemon,
// started in the root, opens it), with the serial driver's bind and unbind files. Prints boot
// lines while the modem boots and a crash dump when it crashes.
class UartConsole {
 public:
  explicit UartConsole(LogFunction log);
  ~UartConsole();
  UartConsole(const UartConsole&) = delete;
  UartConsole& operator=(const UartConsole&) = delete;

  bool Start(std::string* error);
  void OnBootState(int32_t state) PW_LOCKS_EXCLUDED(write_mutex_);
  // "uart ..." control lines, without the "uart ".
  bool RunCommand(std::string_view line, std::string* error) PW_LOCKS_EXCLUDED(write_mutex_);
  static std::string Help();

 private:
  static std::span<const ControlLine<UartConsole>> Commands();
  void Print(const std::string& line);
  void Log(const std::string& line) const;

  LogFunction log_;
  android::base::unique_fd master_;
  android::base::unique_fd
      slave_;  // kept open so the console outlives the daemon's opens and closes
  std::thread drain_;
  std::atomic<bool> stopping_{false};
  pw::sync::Mutex write_mutex_;
};

// The radio interface layer on "/dev/socket/kestoril", which the project's stand-in of the RIL
// client library connects to. Requests are logged and answered as scripted.
class RilPeer {
 public:
  explicit RilPeer(LogFunction log);
  ~RilPeer();
  RilPeer(const RilPeer&) = delete;
  RilPeer& operator=(const RilPeer&) = delete;

  bool Start(std::string* error);
  // "ril ..." control lines, without the "ril ".
  bool RunCommand(std::string_view line, std::string* error) PW_LOCKS_EXCLUDED(mutex_);
  static std::string Help();

 private:
  static std::span<const ControlLine<RilPeer>> Commands();
  struct Pending {
    std::chrono::steady_clock::time_point due;
    int fd;  // one of the loop's connections
    std::string frame;
  };
  void Loop();
  void Log(const std::string& line) const;

  LogFunction log_;
  android::base::unique_fd listen_fd_;
  android::base::unique_fd wake_fd_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  pw::sync::Mutex mutex_;
  // How requests are answered: a status, after a delay, or not at all.
  bool silent_ PW_GUARDED_BY(mutex_) = false;
  int status_ PW_GUARDED_BY(mutex_) = 0;
  std::chrono::milliseconds delay_ PW_GUARDED_BY(mutex_){0};
};

}  // namespace corvane::modem_sim
