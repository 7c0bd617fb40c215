#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// A copy's version header: its first bytes, a serialized capability whose field 1 is the version.
inline constexpr size_t kUecapVersionHeaderSize = 6;

// The version: the varint that starts at the header's second byte (at most five bytes, bits above
// 31 dropped).
uint32_t DecodeUecapVersion(std::span<const unsigned char, kUecapVersionHeaderSize> header);

// The whole chosen copy of `file_name`; ABORTED when no copy can be read.
pw::Result<std::vector<char>> ReadUecapFile(const std::string& file_name);

}  // namespace vems::uecap_file
