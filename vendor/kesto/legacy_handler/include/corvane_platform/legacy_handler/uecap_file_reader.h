#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "legacy_handler/proto/ossel_message.pb.h"

namespace norrel_modem::kesto {

// The modem's UE-capability files over the legacy link: the default copy and the over-the-air
// copy, whichever carries the higher version.
class UecapFileReader {
 public:
  // The over-the-air directory (device path): its property, else the default; empty when the
  // property cannot be read.
  static std::string GetOtaUecapDirectory();

  // The version in a copy's header; 0 (logged) when the directory or the file cannot be read.
  // Both are device paths.
  static uint32_t GetUecapVersion(const std::string& directory, const std::string& path);

  // 0 with the first min(requested_size, file size) bytes of the chosen copy in `buffer`; 8
  // (logged) when neither copy has a version or the chosen one cannot be read.
  static int ReadUecapFile(int directory, const std::string& name, uint32_t requested_size,
                           std::vector<char>& buffer);
};

}  // namespace norrel_modem::kesto
