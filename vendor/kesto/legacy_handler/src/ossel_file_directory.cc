/*
 * Maps the directory ids in file messages to device path prefixes and checks that a file name from
 * the modem stays within its directory.
 */
#include "corvane_platform/legacy_handler/ossel_file_directory.h"

#include <array>

#include "corvane_platform/core/safe_file.h"

namespace norrel_modem::kesto {
namespace {

constexpr std::array<OsselFileDirectory, 4> kDirectories = {{
    {ossel_message::FILE_DIRECTORY_MDS, "/data/vendor/radio/mds/"},
    {ossel_message::FILE_DIRECTORY_REPLAY, "/mnt/vendor/modem_userdata/replay/"},
    {ossel_message::FILE_DIRECTORY_UECAP_CONFIG, "/vendor/firmware/uecapconfig/"},
    {ossel_message::FILE_DIRECTORY_SIM, "/data/vendor/radio/sim/"},
}};

}  // namespace

// Linear search of the table; an id it does not list yields the string "UNKNOWN".
std::string OsselFileDirectoryTable::FindDirectoryFromId(int id) {
  for (const OsselFileDirectory& directory : kDirectories) {
    if (directory.id == id) return directory.prefix;
  }
  return "UNKNOWN";
}

// A range test on the enum values from MDS to SIM, not a lookup in the table.
bool OsselFileDirectoryTable::IsKnownDirectory(int id) {
  return id >= ossel_message::FILE_DIRECTORY_MDS && id <= ossel_message::FILE_DIRECTORY_SIM;
}

// Refuses absolute names, names with an embedded NUL, and names with a parent component, so
// "a/../b" is refused.
bool IsNameInsideDirectory(std::string_view name) {
  return !name.starts_with('/') && name.find('\0') == std::string_view::npos &&
         !corvane_platform_core::HasParentComponent(name);
}

}  // namespace norrel_modem::kesto
