#include "corvane_platform/legacy_handler/uecap_file_reader.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <sys/stat.h>

#include <algorithm>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/legacy_handler/kesto_message.h"
#include "corvane_platform/legacy_handler/ossel_file_directory.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;
using corvane::EscapeForLog;

std::string UecapFileReader::GetOtaUecapDirectory() {
  return vems::uecap_file::OtaUecapDirectory().value_or(std::string());
}

uint32_t UecapFileReader::GetUecapVersion(const std::string& directory, const std::string& path) {
  struct stat st {};
  if (stat(corvane::RootPath(directory).c_str(), &st) != 0) {
    LOG(ERROR) << StringPrintf("File directory %s doesn't exist or no permission is given",
                               EscapeForLog(directory).c_str());
    return 0;
  }
  const pw::Result<uint32_t> version = vems::uecap_file::ReadUecapVersion(path);
  if (version.status().IsNotFound()) {
    LOG(ERROR) << StringPrintf("Cannot open a file %s", EscapeForLog(path).c_str());
    return 0;
  }
  if (!version.ok()) {
    LOG(ERROR) << StringPrintf("Cannot read a file %s", EscapeForLog(path).c_str());
    return 0;
  }
  return *version;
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

  const pw::Result<vems::uecap_file::UecapCopy> copy = vems::uecap_file::OpenUecapCopy(path);
  if (copy.status().IsNotFound()) {
    LOG(ERROR) << StringPrintf("Failed to open %s", EscapeForLog(path).c_str());
    return kLegacyFailed;
  }
  if (!copy.ok()) {
    LOG(ERROR) << "Failed to read UECAP file";
    return kLegacyFailed;
  }
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(requested_size, copy->size));
  LOG(INFO) << StringPrintf("file size: %llu, read size: %u, requested read size: %u",
                            static_cast<unsigned long long>(copy->size), length, requested_size);
  buffer.assign(length, 0);
  if (!android::base::ReadFully(copy->fd, buffer.data(), buffer.size())) {
    LOG(ERROR) << "Failed to read UECAP file";
    buffer.clear();
    return kLegacyFailed;
  }
  return kLegacyOk;
}

}  // namespace norrel_modem::kesto
