#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pw_bytes/span.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"

// Log lines of programs in the modem's user space, printed in the daemon's log, and the calls
// that enable and route them.
namespace vems::vipc {

inline constexpr uint32_t kUserspaceLogServiceId = 0x4e39c4ae;
inline constexpr uint32_t kUserspaceLogEnableMethodId = 0xb1aa50a9;
static_assert(kUserspaceLogEnableMethodId == pw::rpc::internal::Hash("Enable"));
inline constexpr uint32_t kUserspaceLogSentLogMethodId = 0x0500bd5b;
static_assert(kUserspaceLogSentLogMethodId == pw::rpc::internal::Hash("SentLog"));
inline constexpr uint32_t kUserspaceLogSetTypeMethodId = 0x147264cb;
static_assert(kUserspaceLogSetTypeMethodId == pw::rpc::internal::Hash("SetType"));
inline constexpr uint32_t kUserspaceLogFileConfigMethodId = 0x7d4345c8;
static_assert(kUserspaceLogFileConfigMethodId == pw::rpc::internal::Hash("FileConfig"));
inline constexpr uint32_t kUserspaceLogSetLogLevelMethodId = 0xac275e09;
static_assert(kUserspaceLogSetLogLevelMethodId == pw::rpc::internal::Hash("SetLogLevel"));

// One log name per line.
inline constexpr char kUserspaceLogEnableList[] = "/data/vendor/radio/modem_userspace_logging.conf";

class UserspaceLog : public pw::rpc::Service {
 public:
  UserspaceLog();

  // Methods the daemon only calls on the modem: they read nothing and answer nothing.
  void Enable(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void SetType(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void FileConfig(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void SetLogLevel(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

  // The modem opens the log stream; the newest stream replaces an older one.
  void SentLog(pw::rpc::RawServerReader& reader);

  // Logs one UserspaceLogIndication at the severity its level maps to.
  static void HandleUserspaceLogMessage(pw::ConstByteSpan message);

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&UserspaceLog::Enable>(
          kUserspaceLogEnableMethodId),
      pw::rpc::internal::RawMethod::ClientStreaming<&UserspaceLog::SentLog>(
          kUserspaceLogSentLogMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&UserspaceLog::SetType>(
          kUserspaceLogSetTypeMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&UserspaceLog::FileConfig>(
          kUserspaceLogFileConfigMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&UserspaceLog::SetLogLevel>(
          kUserspaceLogSetLogLevelMethodId),
  };

  pw::rpc::RawServerReader reader_;
};

UserspaceLog& GetUserspaceLogInstance();

namespace userspace_log_internal {

// A UserspaceLogIndication read in place: `log` points into the message.
struct Indication {
  uint32_t level = 0;
  std::string_view log;
};

// Reads a message made of well-formed varint, fixed and length-delimited fields as the protobuf
// parser would, with pw_protobuf's decoder and without allocating. nullopt for anything that
// decoder does not take (a group, field number 0 or a reserved one, a field cut short): the
// protobuf parser decides those.
std::optional<Indication> ReadPlainIndication(pw::ConstByteSpan message);

}  // namespace userspace_log_internal

// "UserspaceLogEnable": one Enable call per line of the enable list; always OK.
pw::Status SendUserspaceLogEnableRequest(pw::rpc::Client& client, uint32_t channel_id,
                                         const std::string& params);

// One Enable call; true when the modem answered with status OK.
bool EnableUserspaceLog(pw::rpc::Client& client, uint32_t channel_id, std::string name);

// "vendor", "adb" or "file" (exactly); INVALID_ARGUMENT for any other text, without a call.
pw::Status SendUserspaceLogSetTypeRequest(pw::rpc::Client& client, uint32_t channel_id,
                                          const std::string& type);
pw::Status SendUserspaceLogFileConfigRequest(pw::rpc::Client& client, uint32_t channel_id,
                                             const std::string& file_name, bool add);
pw::Status SendUserspaceLogSetLogLevelRequest(pw::rpc::Client& client, uint32_t channel_id,
                                              const std::string& level);

}  // namespace vems::vipc
