#include "corvane_platform/legacy_handler/uecap_file_reader.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/legacy_handler/kesto_message.h"
#include "corvane_platform/legacy_handler/ossel_file_directory.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"

namespace norrel_modem::kesto {
namespace {

using android::base::StringPrintf;
using corvane::EscapeForLog;

android::base::unique_fd OpenForRead(const std::string& device_path) {
  return android::base::unique_fd(
      TEMP_FAILURE_RETRY(open(corvane::RootPath(device_path).c_str(), O_RDONLY | O_CLOEXEC)));
}

}  // namespace

std::string UecapFileReader::GetOtaUecapDirectory() {
  char directory[PROPERTY_VALUE_MAX] = {};
  if (property_get(vems::uecap_file::kOtaUecapDirectoryProperty, directory,
                   vems::uecap_file::kDefaultOtaUecapDirectory) < 0) {
    return {};
  }
  return directory;
}

uint32_t UecapFileReader::GetUecapVersion(const std::string& directory, const std::string& path) {
  struct stat st {};
  if (stat(corvane::RootPath(directory).c_str(), &st) != 0) {
    LOG(ERROR) << StringPrintf("File directory %s doesn't exist or no permission is given",
                               EscapeForLog(directory).c_str());
    return 0;
  }
  const android::base::unique_fd fd = OpenForRead(path);
  if (!fd.ok()) {
    LOG(ERROR) << StringPrintf("Cannot open a file %s", EscapeForLog(path).c_str());
    return 0;
  }
  std::array<unsigned char, vems::uecap_file::kUecapVersionHeaderSize> header{};
  if (!android::base::ReadFully(fd, header.data(), header.size())) {
    LOG(ERROR) << StringPrintf("Cannot read a file %s", EscapeForLog(path).c_str());
    return 0;
  }
  return vems::uecap_file::DecodeUecapVersion(header);
}

int UecapFileReader::ReadUecapFile(int directory, const std::string& name, uint32_t requested_size,
                                   std::vector<char>& buffer) {
  uint32_t ota_version = 0;
  const std::string ota_directory = GetOtaUecapDirectory();
  if (ota_directory.empty()) {
    LOG(ERROR) << "Cannot get OTA UECap directory";
  } else {
    ota_version = GetUecapVersion(ota_directory, ota_directory + name);
  }

  uint32_t default_version = 0;
  const std::string prefix = OsselFileDirectoryTable::FindDirectoryFromId(directory);
  if (directory == ossel_message::FILE_DIRECTORY_UECAP_CONFIG) {
    default_version = GetUecapVersion(prefix, prefix + name);
  } else {
    LOG(ERROR) << "Wrong provided directory ID";
  }
  LOG(INFO) << StringPrintf("OTA file version: %u, default file version: %u", ota_version,
                            default_version);
  if (ota_version == 0 && default_version == 0) {
    LOG(ERROR) << "Failed to get version for both files";
    LOG(ERROR) << "Failed to get the uecap file path.";
    return kLegacyFailed;
  }
  const std::string path = default_version < ota_version ? ota_directory + name : prefix + name;

  const android::base::unique_fd fd = OpenForRead(path);
  if (!fd.ok()) {
    LOG(ERROR) << StringPrintf("Failed to open %s", EscapeForLog(path).c_str());
    return kLegacyFailed;
  }
  // The size comes from the open file itself; nothing larger is ever allocated.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    LOG(ERROR) << "Failed to read UECAP file";
    return kLegacyFailed;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(requested_size, size));
  LOG(INFO) << StringPrintf("file size: %llu, read size: %u, requested read size: %u",
                            static_cast<unsigned long long>(size), length, requested_size);
  buffer.assign(length, 0);
  if (!android::base::ReadFully(fd, buffer.data(), buffer.size())) {
    LOG(ERROR) << "Failed to read UECAP file";
    buffer.clear();
    return kLegacyFailed;
  }
  return kLegacyOk;
}

}  // namespace norrel_modem::kesto
