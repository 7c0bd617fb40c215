#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_platform/vipc/services/modem_stats/report_file.h"
#include "pw_bytes/span.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"

// The modem's statistics service: the daemon enables the modules listed in "modem_stat.conf",
// asks for a report, and writes what the modem streams back to the report file.
namespace vems::modem_stat {

inline constexpr uint32_t kModemStatServiceId = 0x51ddd8d6;
inline constexpr uint32_t kEnableModuleMethodId = 0xa935501b;
static_assert(kEnableModuleMethodId == pw::rpc::internal::Hash("EnableModule"));
inline constexpr uint32_t kDisableModuleMethodId = 0xeece0659;
static_assert(kDisableModuleMethodId == pw::rpc::internal::Hash("DisableModule"));
inline constexpr uint32_t kReportMethodId = 0xebbe179a;
static_assert(kReportMethodId == pw::rpc::internal::Hash("Report"));
inline constexpr uint32_t kSendReportMethodId = 0xa7400466;
static_assert(kSendReportMethodId == pw::rpc::internal::Hash("SendReport"));

inline constexpr char kModuleListFile[] = "/data/vendor/radio/modem_stat.conf";
inline constexpr char kVendorModuleListFile[] = "/vendor/etc/modem_stat.conf";

class ModemStat : public pw::rpc::Service {
 public:
  ModemStat();

  // Methods the daemon only calls on the modem: they read nothing and answer nothing.
  void EnableModule(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void DisableModule(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void Report(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

  // The modem opens the report stream; the newest stream replaces an older one.
  void SendReport(pw::rpc::RawServerReader& reader);

  // Writes one ReportIndication to the report file: without an offset it starts the file anew,
  // with one it is written at that offset of the existing file.
  static void HandleModemStatReport(pw::ConstByteSpan message);

  // One EnableModule call; `verbose_level` below 0 is not sent. The call's result (OK when the
  // modem answered, whatever its status).
  pw::Status SendModuleEnableRequest(std::string name, int verbose_level, unsigned timer,
                                     pw::rpc::Client& client, uint32_t channel_id);

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&ModemStat::EnableModule>(
          kEnableModuleMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&ModemStat::DisableModule>(
          kDisableModuleMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&ModemStat::Report>(kReportMethodId),
      pw::rpc::internal::RawMethod::ClientStreaming<&ModemStat::SendReport>(kSendReportMethodId),
  };

  pw::rpc::RawServerReader reader_;
};

ModemStat& GetModemStatInstance();

// "ModemStatEnable": one EnableModule call per entry of the module list. OK once the list was
// read, whatever the single calls returned; INTERNAL without a readable list.
pw::Status SendModemStatEnableRequest(pw::rpc::Client& client, uint32_t channel_id,
                                      const std::string& params);

// One Report call: the modem's status when it answered, else the call's error.
pw::Status SendModemStatReportRequest(pw::rpc::Client& client, uint32_t channel_id,
                                      const std::string& params);

// One entry of the module list.
struct ModuleConfig {
  std::string name;
  int verbose_level = -1;  // below 0: not sent
  int timer = 0;
};

// Parses the module list text. An entry without a module name yields a config with an empty name.
std::vector<ModuleConfig> ParseModuleList(std::string_view text);

}  // namespace vems::modem_stat
