#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_platform/core/file_access.h"
#include "corvane_platform/legacy_handler/kesto_message.h"
#include "pw_sync/lock_annotations.h"
#include "pw_sync/mutex.h"

namespace vems::event_insight {
class Detokenizer;
}  // namespace vems::event_insight

namespace norrel_modem::kesto {

class MessageServerLegacy;

// Config files of the named requests (device paths; the data partition's copy wins).
inline constexpr char kModemStatConfigFile[] = "/data/vendor/radio/modem_stat.conf";
inline constexpr char kVendorModemStatConfigFile[] = "/vendor/etc/modem_stat.conf";
inline constexpr char kUserspaceLoggingConfigFile[] =
    "/data/vendor/radio/modem_userspace_logging.conf";

struct OsselServiceHandlerOptions {
  // How long a named request waits for its response.
  std::chrono::milliseconds request_timeout{3000};
  // Whether the modem is online; empty: always.
  std::function<bool()> is_modem_online;
  // The named requests served by modules outside this one; empty: answered kLegacyUnavailable.
  std::function<int()> configure_gnss_coex;
  std::function<int()> trigger_ipc_tput_test;
  // How many times the modem has left online (ModemStateMonitorBase::ModemSessionsEnded); a
  // transfer belongs to the session it was last written in. Empty: always 0.
  std::function<uint64_t()> modem_sessions_ended{};
  // What the modem may do where through its file requests; nullptr: the daemon's table.
  const corvane_platform_core::FileAccess* file_access = nullptr;
};

// One entry of the statistics configuration.
struct ModemStatConfigEntry {
  std::string module;
  int v = -1;
  uint32_t t = 0;
  bool operator==(const ModemStatConfigEntry&) const = default;
};

// Entries are separated by '|', CR or LF; an entry is "module:params", params "x=n,..." with
// x 'v' or 't'. Entries without ':' are logged and skipped.
std::vector<ModemStatConfigEntry> ParseModemStatConfig(std::string_view text);

// Serves the modem's requests and indications on the legacy link and sends the daemon's named
// requests over it.
class OsselServiceHandler {
 public:
  OsselServiceHandler(MessageServerLegacy* server, OsselServiceHandlerOptions options = {});
  virtual ~OsselServiceHandler();
  OsselServiceHandler(const OsselServiceHandler&) = delete;
  OsselServiceHandler& operator=(const OsselServiceHandler&) = delete;

  // The modem's requests (answered with a response carrying their token) and indications; both
  // run on the legacy reader thread. Result codes as kLegacy*.
  virtual int OnReceiveRequest(KestoMessage* request);
  virtual int OnReceiveIndication(KestoMessage* indication);

  // One chunk of a file the modem writes, from a write request or a write indication.
  struct FileChunk {
    int file_dir = 0;
    std::string file_name;
    std::string data;
    uint32_t max_data_size = 0;
    uint32_t offset = 0;
  };

  // A UE-capability file read: one response per block, with consecutive tokens.
  int OnReceiveUecapFileReadRequest(KestoMessage* request);

  // A named request of the daemon ("ExtendedLog", "ModemStatReport", "ModemStatEnable",
  // "UserspaceLogEnable", "ConfigureGnssCoex", "TriggerIpcTputTest"); 2 for any other name.
  int SendServiceRequest(std::string_view name);

  // The modem has left online: the transfers it last wrote before `sessions_ended` will never
  // finish, so their temporary files are removed. Any thread.
  void EndTransfersBefore(uint64_t sessions_ended) PW_LOCKS_EXCLUDED(transfers_mutex_);

  // At most this many transfers in flight, each with its temporary file.
  static constexpr size_t kMaxTransfersInFlight = 64;

 private:
  int OnReceivePropertyRequest(KestoMessage* request);
  int OnReceiveFileRequest(KestoMessage* request);
  int OnReceiveFileWriteRequest(KestoMessage* request);
  int OnReceiveFileAppendRequest(KestoMessage* request);
  int OnReceiveFileReadRequest(KestoMessage* request);
  int OnReceiveModemTemperatureRequest(KestoMessage* request);
  int OnReceiveModemStatReportIndication(KestoMessage* indication);
  int OnReceiveExtendedLogIndication(KestoMessage* indication);
  int OnReceiveUserspaceLogIndication(KestoMessage* indication);
  int OnReceiveFileWriteIndication(KestoMessage* indication);
  int OnReceiveEventInsightIndication(KestoMessage* indication);
  // Appends the chunk to the transfer's temporary file and, once it holds the whole file, puts it
  // in place. 0, or 8 with `file_result` telling the modem why.
  int WriteFileChunk(const FileChunk& chunk, bool indication,
                     ossel_message::FileMessageResult* file_result)
      PW_LOCKS_EXCLUDED(transfers_mutex_);
  // Whether one more transfer may start: below the bound, once transfers whose temporary file
  // is gone (removed by someone else) are forgotten.
  bool RoomForTransfer(int temp_dir) PW_EXCLUSIVE_LOCKS_REQUIRED(transfers_mutex_);
  uint64_t ModemSessionsEnded() const;
  // Sends a response the handler built; the send's code.
  int Respond(KestoMessage* response);
  // The table the handler was handed, or the daemon's.
  const corvane_platform_core::FileAccess& FileAccess() const;

  bool IsModemOnline() const;
  // Sends `request` and reads its answer: the send code, and the response's result on 0.
  int Exchange(KestoMessage* request, const char* success, const char* failure,
               int* response_result);
  int SendExtendedLogRequest();
  int SendModemStatReportRequest();
  int SendModemStatEnableRequests();
  int SendUserspaceLogEnableRequests();
  int RunExternal(std::string_view name, const std::function<int()>& run, const char* what);

  MessageServerLegacy* server_;
  OsselServiceHandlerOptions options_;
  // Transfers the daemon has in flight (a chunk written, the file not yet complete), by
  // temporary name, with the modem session of their last chunk. Only these count towards the
  // bound and are removed when the modem leaves online; other files in the temporary directory
  // are not the daemon's transfers.
  pw::sync::Mutex transfers_mutex_;
  std::map<std::string, uint64_t> transfers_ PW_GUARDED_BY(transfers_mutex_);
  // Trace events are read on the legacy reader thread only.
  std::unique_ptr<vems::event_insight::Detokenizer> detokenizer_;
};

}  // namespace norrel_modem::kesto
