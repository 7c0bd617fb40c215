#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "corvane/control_words.h"
#include "pw_rpc/client.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_sync/mutex.h"

// The simulated modem's calls on the daemon's file operation, remote file system, property and
// temperature services, driven by control lines; each outcome is logged as one line.
namespace corvane::modem_sim {

class ServiceCalls {
 public:
  // `client` is the modem's pw_rpc client on `channel_id`; `log` gets one line per outcome.
  ServiceCalls(pw::rpc::Client& client, uint32_t channel_id,
               std::function<void(std::string_view)> log);
  ~ServiceCalls();
  ServiceCalls(const ServiceCalls&) = delete;
  ServiceCalls& operator=(const ServiceCalls&) = delete;

  // Runs one control line (see the simulator's --help). False (with `error`) for a bad line.
  bool RunCommand(std::string_view line, std::string* error = nullptr);

  // Ends every call the modem has open on the daemon, as a reboot does; their outcomes are not
  // logged.
  void EndCalls();

  // The control lines, as printed by --help.
  static std::string Help();

 private:
  struct Calls;

  void Log(const std::string& line) const;
  void StartUnary(const std::string& what, uint32_t service_id, uint32_t method_id,
                  const std::string& payload,
                  std::function<std::string(std::string_view payload)> describe);
  static std::span<const ControlLine<ServiceCalls>> Commands();
  // The lines of one service; `command` is the row's last word.
  bool RunFileOperation(std::string_view command, std::string_view rest, std::string* error);
  bool RunRemoteFileSystem(std::string_view command, std::string_view rest, std::string* error);
  bool RunProperty(std::string_view command, std::string_view rest, std::string* error);
  bool RunTemperature(std::string_view rest, std::string* error);
  bool RunRawCall(std::string_view rest, std::string* error);

  pw::rpc::Client& client_;
  const uint32_t channel_id_;
  std::function<void(std::string_view)> log_;
  std::unique_ptr<Calls> calls_;
};

}  // namespace corvane::modem_sim
