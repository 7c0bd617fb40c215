#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "corvane_platform/vipc/services/extended_log/log_file.h"
#include "pw_bytes/span.h"
#include "pw_rpc/client.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"

// Extended logs of the modem's subsystems: one file per subsystem under
// "/data/vendor/radio/extended_logs/", rotated once above 1 MiB.
namespace vems::vipc {

inline constexpr uint32_t kExtendedLogServiceId = 0x1d2da839;
inline constexpr uint32_t kLogFlushReqMethodId = 0xd2d3e5ed;
static_assert(kLogFlushReqMethodId == pw::rpc::internal::Hash("LogFlushReq"));
inline constexpr uint32_t kLogIndMethodId = 0x7d70d341;
static_assert(kLogIndMethodId == pw::rpc::internal::Hash("LogInd"));

class ExtendedLog : public pw::rpc::Service {
 public:
  ExtendedLog();

  // Called by the daemon on the modem only: reads nothing and answers nothing.
  void LogFlushReq(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  // The modem opens the log stream; the newest stream replaces an older one.
  void LogInd(pw::rpc::RawServerReader& reader);

  // Appends one LogIndication, with a time line, to its subsystem's file.
  static void HandleExtendedLogMessage(pw::ConstByteSpan message);

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&ExtendedLog::LogFlushReq>(
          kLogFlushReqMethodId),
      pw::rpc::internal::RawMethod::ClientStreaming<&ExtendedLog::LogInd>(kLogIndMethodId),
  };

  pw::rpc::RawServerReader reader_;
};

ExtendedLog& GetExtendedInstance();

// "ExtendedLog" on the RPC link: one LogFlushReq call. OK when the modem answered (whatever its
// status), else the call's error.
pw::Status SendExtendedLogFlushRequest(pw::rpc::Client& client, uint32_t channel_id,
                                       const std::string& params);

}  // namespace vems::vipc
