#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pw_result/result.h"

namespace norrel_modem::corvane_platform_core {

// Who is calling the daemon; -1 in a field means unknown.
struct CallerId {
  int32_t uid = -1;
  int32_t pid = -1;
  int32_t ppid = -1;

  // "uid=0(root), pid=1234(atcmd)" and so on; "invalid uid" when the uid is unknown.
  std::string ToString() const;
};

// The caller of the binder transaction this thread is serving, as the binder library knows it
// (uid and pid; the parent pid is left -1). Always OK.
pw::Result<CallerId> GetCallerIdByBinder();

// The peer of a connected unix socket, from its credentials and "/proc/<pid>/stat". INTERNAL when
// the credentials cannot be read; a parent pid that cannot be found is left -1.
pw::Result<CallerId> GetCallerIdBySocketFd(int fd);

namespace internal {
// The parent pid in the first line of a "/proc/<pid>/stat" file. The process name may contain
// spaces and parentheses, so the fields are read after the last ')'. Logs and returns an error
// for a malformed line.
pw::Result<int32_t> ParseParentPidFromStat(std::string_view stat);
}  // namespace internal

}  // namespace norrel_modem::corvane_platform_core
