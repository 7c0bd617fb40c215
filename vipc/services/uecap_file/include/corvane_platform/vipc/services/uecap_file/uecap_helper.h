#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pw_result/result.h"

// Which copy of a UE-capability file the modem gets: the one in the vendor image or the one an
// over-the-air update placed in the data partition, whichever carries the newer version.
namespace vems::uecap_file {

inline constexpr char kDefaultUecapDirectory[] = "/vendor/firmware/uecapconfig/";
inline constexpr char kOtaUecapDirectoryProperty[] =
    "persist.vendor.modem.uecapconfig.ota.directory";
inline constexpr char kDefaultOtaUecapDirectory[] = "/data/vendor/radio/ota_uecap/";

// The whole chosen copy of `file_name`; ABORTED when no copy can be read.
pw::Result<std::vector<char>> ReadUecapFile(const std::string& file_name);

}  // namespace vems::uecap_file
