/*
 * Reads a UECap file for the modem from one of two places: the OTA directory or the directory
 * mapped to the requested id. The version of each copy is read first, and any failure counts as
 * version 0. ChooseUecapCopy picks a copy from the two optional versions. The chosen copy is then
 * opened and up to requested_size bytes are read into the caller's buffer.
 */
#include "corvane_platform/legacy_handler/uecap_file_reader.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include <algorithm>
#include <optional>

#include "corvane/log_escape.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/legacy_handler/kesto_message.h"
#include "corvane_platform/legacy_handler/ossel_file_directory.h"
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;
using corvane::EscapeForLog;

std::string UecapFileReader::GetOtaUecapDirectory() {
  // An empty string stands for no OTA directory; ReadUecapFile then leaves the OTA version at 0.
  return vems::uecap_file::OtaUecapDirectory().value_or(std::string());
}

uint32_t UecapFileReader::GetUecapVersion(const std::string& directory, const std::string& path) {
  // A directory reached through a link the platform does not lay out counts as missing.
  if (!corvane_platform_core::OpenBaseDirectory(directory).ok()) {
    LOG(ERROR) << StringPrintf("File directory %s doesn't exist or no permission is given",
                               EscapeForLog(directory).c_str());
    // Every failure path returns 0, which ReadUecapFile treats as no usable copy.
    return 0;
  }
  // `path` is the directory followed by the file's name, which is opened only inside it.
  const pw::Result<uint32_t> version =
      path.starts_with(directory)
          ? vems::uecap_file::ReadUecapVersion(directory, path.substr(directory.size()))
          : pw::Status::NotFound();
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
  // The prefix is looked up for any id, but only the UECap config id reads a default version. For
  // other ids that version stays 0, so only the OTA copy can be chosen.
  if (directory == ossel_message::FILE_DIRECTORY_UECAP_CONFIG) {
    default_version = GetUecapVersion(prefix, prefix + name);
  } else {
    LOG(ERROR) << "Wrong provided directory ID";
  }
  LOG(INFO) << StringPrintf("OTA file version: %u, default file version: %u", ota_version,
                            default_version);
  // Over this link a version of 0 is no version.
  const auto version = [](uint32_t value) {
    return value != 0 ? std::optional<uint32_t>(value) : std::nullopt;
  };
  const vems::uecap_file::UecapChoice choice =
      vems::uecap_file::ChooseUecapCopy(version(default_version), version(ota_version));
  // kNone covers the case where neither copy had a usable version.
  if (choice == vems::uecap_file::UecapChoice::kNone) {
    LOG(ERROR) << "Failed to get version for both files";
    LOG(ERROR) << "Failed to get the uecap file path.";
    return kLegacyFailed;
  }
  const std::string& chosen =
      choice == vems::uecap_file::UecapChoice::kOta ? ota_directory : prefix;
  const std::string path = chosen + name;

  const pw::Result<vems::uecap_file::UecapCopy> copy =
      vems::uecap_file::OpenUecapCopy(chosen, name);
  if (copy.status().IsNotFound()) {
    LOG(ERROR) << StringPrintf("Failed to open %s", EscapeForLog(path).c_str());
    return kLegacyFailed;
  }
  if (!copy.ok()) {
    LOG(ERROR) << "Failed to read UECAP file";
    return kLegacyFailed;
  }
  // The read length is the smaller of the request and the file size: a request for 4096 bytes from
  // a 1000-byte file reads 1000. The cast cannot truncate, because the result never exceeds
  // requested_size.
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(requested_size, copy->size));
  LOG(INFO) << StringPrintf("file size: %llu, read size: %u, requested read size: %u",
                            static_cast<unsigned long long>(copy->size), length, requested_size);
  buffer.assign(length, 0);
  if (!android::base::ReadFully(copy->fd, buffer.data(), buffer.size())) {
    LOG(ERROR) << "Failed to read UECAP file";
    // Clearing the buffer on a short read keeps partial data from reaching the caller.
    buffer.clear();
    return kLegacyFailed;
  }
  return kLegacyOk;
}

}  // namespace norrel_modem::kesto
