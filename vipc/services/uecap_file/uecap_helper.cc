#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane/root.h"

namespace vems::uecap_file {
namespace {

constexpr size_t kMaxVersionVarintBytes = 5;

struct UecapCopy {
  std::string path;  // device path
  uint32_t version;
};

// A name is one component: a '/' would leave the directory and a NUL would cut the path short.
bool IsPlainName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

android::base::unique_fd OpenForRead(const std::string& device_path) {
  return android::base::unique_fd(
      TEMP_FAILURE_RETRY(open(corvane::RootPath(device_path).c_str(), O_RDONLY | O_CLOEXEC)));
}

pw::Result<UecapCopy> GetUecapFile(const std::string& directory, const std::string& file_name) {
  struct stat st {};
  if (stat(corvane::RootPath(directory).c_str(), &st) != 0) {
    LOG(ERROR) << "[UECAP] Directory " << corvane::EscapeForLog(directory)
               << " doesn't exist or no permission is given";
    return pw::Status::Aborted();
  }
  std::string path = directory + file_name;
  android::base::unique_fd fd;
  if (IsPlainName(file_name)) fd = OpenForRead(path);
  if (fd.get() < 0) {
    LOG(ERROR) << "[UECAP] Cannot open a file " << corvane::EscapeForLog(path);
    return pw::Status::Aborted();
  }
  std::array<unsigned char, kUecapVersionHeaderSize> header{};
  if (!android::base::ReadFully(fd, header.data(), header.size())) {
    LOG(ERROR) << "[UECAP] Cannot read a file " << corvane::EscapeForLog(path);
    return pw::Status::Aborted();
  }
  return UecapCopy{std::move(path), DecodeUecapVersion(header)};
}

}  // namespace

uint32_t DecodeUecapVersion(std::span<const unsigned char, kUecapVersionHeaderSize> header) {
  uint64_t value = 0;
  for (size_t i = 0; i < kMaxVersionVarintBytes; ++i) {
    const unsigned char byte = header[i + 1];
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  return static_cast<uint32_t>(value);
}

pw::Result<std::vector<char>> ReadUecapFile(const std::string& file_name) {
  const pw::Result<UecapCopy> default_copy = GetUecapFile(kDefaultUecapDirectory, file_name);
  pw::Result<UecapCopy> ota_copy = pw::Status::Aborted();
  char ota_directory[PROPERTY_VALUE_MAX] = {};
  if (property_get(kOtaUecapDirectoryProperty, ota_directory, kDefaultOtaUecapDirectory) >= 0) {
    ota_copy = GetUecapFile(ota_directory, file_name);
  }

  std::string path;
  if (!default_copy.ok() && !ota_copy.ok()) {
    LOG(ERROR) << "[UECAP] Failed to get both files.";
    LOG(ERROR) << "[UECAP] Failed to get the uecap file path.";
    return pw::Status::Aborted();
  }
  if (!default_copy.ok()) {
    LOG(INFO) << "[UECAP] Default binary is not found. Choose OTA binary";
    path = ota_copy->path;
  } else if (!ota_copy.ok()) {
    LOG(INFO) << "[UECAP] OTA binary is not found. Choose default binary";
    path = default_copy->path;
  } else if (default_copy->version >= ota_copy->version) {
    LOG(INFO) << "[UECAP] Default binary has most recent version. Choose default binary";
    path = default_copy->path;
  } else {
    LOG(INFO) << "[UECAP] OTA binary has most recent version. Choose OTA binary";
    path = ota_copy->path;
  }

  android::base::unique_fd fd = OpenForRead(path);
  if (fd.get() < 0) {
    LOG(ERROR) << "[UECAP] Failed to open " << corvane::EscapeForLog(path);
    return pw::Status::Aborted();
  }
  // The size comes from the open file itself; a failed query must not turn into an allocation.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    LOG(ERROR) << "[UECAP] Failed to read a file";
    return pw::Status::Aborted();
  }
  const size_t size = static_cast<size_t>(st.st_size);
  LOG(INFO) << "[UECAP] Reading a file " << corvane::EscapeForLog(path);
  LOG(INFO) << "[UECAP] File size: " << size;
  std::vector<char> content(size, 0);
  if (!android::base::ReadFully(fd, content.data(), content.size())) {
    LOG(ERROR) << "[UECAP] Failed to read a file";
    return pw::Status::Aborted();
  }
  return content;
}

}  // namespace vems::uecap_file
