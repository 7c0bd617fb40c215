#pragma once

#include <string>
#include <string_view>

#include "legacy_handler/proto/ossel_message.pb.h"

namespace norrel_modem::kesto {

// Device paths of the legacy handler's fixed files and directories.
inline constexpr char kModemTempFileDir[] = "/data/vendor/radio/modem_temp_file/";
inline constexpr char kModemTemperatureDriver[] = "/sys/devices/platform/cp-tm1/cp_temp";
inline constexpr char kTokenDatabaseFile[] = "/mnt/vendor/modem_img/images/default/pw_token_db";

// One row of the directories the modem may name.
struct OsselFileDirectory {
  ossel_message::FileDirectory id;
  const char* prefix;  // with its trailing slash
};

class OsselFileDirectoryTable {
 public:
  // The prefix of a directory id, or "UNKNOWN".
  static std::string FindDirectoryFromId(int id);
  static bool IsKnownDirectory(int id);
};

// A file name from the modem stays inside its directory: not absolute, no ".." component, no NUL
// (which would cut the path short).
bool IsNameInsideDirectory(std::string_view name);

}  // namespace norrel_modem::kesto
