#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "android-base/unique_fd.h"
#include "pw_result/result.h"

// Which copy of a UE-capability file the modem gets: the one in the vendor image or the one an
// over-the-air update placed in the data partition, whichever carries the newer version.
namespace vems::uecap_file {

inline constexpr char kDefaultUecapDirectory[] = "/vendor/firmware/uecapconfig/";
inline constexpr char kOtaUecapDirectoryProperty[] =
    "persist.vendor.modem.uecapconfig.ota.directory";
inline constexpr char kDefaultOtaUecapDirectory[] = "/data/vendor/radio/ota_uecap/";

// A copy's version header: its first bytes, a serialized capability whose field 1 is the version.
inline constexpr size_t kUecapVersionHeaderSize = 6;

// The version: the varint that starts at the header's second byte (at most five bytes, bits above
// 31 dropped).
uint32_t DecodeUecapVersion(std::span<const unsigned char, kUecapVersionHeaderSize> header);

// The over-the-air directory (device path): its property, else the default; nothing when the
// property cannot be read or, since the modem can set it, is not absolute or has a ".."
// component.
std::optional<std::string> OtaUecapDirectory();

// The version in the header of the copy `file_name` in `directory` (device path). NOT_FOUND: the
// file cannot be opened; DATA_LOSS: it is not a regular file or holds less than a header. Each link
// logs these in its own words.
pw::Result<uint32_t> ReadUecapVersion(const std::string& directory, const std::string& file_name);

// The copy a link serves: the one with the higher version, a tie keeping the default copy. A copy
// without a version (nullopt: missing or unreadable) is never chosen; kNone when neither has one.
enum class UecapChoice { kNone, kDefault, kOta };
UecapChoice ChooseUecapCopy(std::optional<uint32_t> default_version,
                            std::optional<uint32_t> ota_version);

// A chosen copy, open for reading from its start. `size` comes from the open file itself, so no
// read is ever sized by anything larger than what the file holds.
struct UecapCopy {
  android::base::unique_fd fd;
  uint64_t size = 0;
};

// The largest copy read: a carrier's capability file holds some hundred KiB of band combinations;
// a larger one is refused rather than read whole.
inline constexpr uint64_t kMaxUecapCopySize = uint64_t{16} << 20;

// NOT_FOUND: the copy `file_name` in `directory` (device path) cannot be opened (the directory
// reached through a symbolic link, or the name through one that leaves it, included); DATA_LOSS:
// it is not a regular file, or is larger than kMaxUecapCopySize. A FIFO answers at once.
pw::Result<UecapCopy> OpenUecapCopy(const std::string& directory, const std::string& file_name);

// The whole chosen copy of `file_name`; ABORTED when no copy can be read.
pw::Result<std::vector<char>> ReadUecapFile(const std::string& file_name);

}  // namespace vems::uecap_file
