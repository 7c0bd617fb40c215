#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/control_words.h"
#include "pw_rpc/client.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_sync/lock_annotations.h"
#include "pw_sync/mutex.h"

// The modem's side of the UE-capability file service: reads a file from the daemon in blocks,
// reassembles it, decodes it with the schema and prints what it holds. Also installs generated
// files in the root, so the daemon has something to serve.
namespace corvane::modem_sim {

class UecapReader {
 public:
  // `log` gets the summary lines ("uecap ..."); `channel_id` is the RPC link's channel.
  UecapReader(pw::rpc::Client& client, uint32_t channel_id,
              std::function<void(std::string_view)> log);
  ~UecapReader();
  UecapReader(const UecapReader&) = delete;
  UecapReader& operator=(const UecapReader&) = delete;

  // A control line without its "uecap " prefix (the rows of Help()). False (with `error`) for a
  // bad line.
  bool RunCommand(std::string_view line, std::string* error = nullptr) PW_LOCKS_EXCLUDED(mutex_);
  // Ends the reads still running, as a reboot does.
  void EndCalls() PW_LOCKS_EXCLUDED(mutex_);

  // The control lines, as the simulator's --help shows them.
  static std::string Help();

 private:
  struct Read;

  static std::span<const ControlLine<UecapReader>> Commands();
  bool StartRead(std::string_view args, std::string* error);
  bool WriteFile(std::string_view args, std::string* error);

  pw::rpc::Client& client_;
  const uint32_t channel_id_;
  std::function<void(std::string_view)> log_;
  pw::sync::Mutex mutex_;
  // Reads still running: lines follow each other at once, so a new read must not cancel the last.
  std::vector<pw::rpc::RawClientReader> calls_ PW_GUARDED_BY(mutex_);
};

}  // namespace corvane::modem_sim
