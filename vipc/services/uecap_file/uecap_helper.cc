/*
 * Picks one of two copies of a UECAP file, one in the default directory and one in an OTA
 * directory named by a system property, and returns the chosen copy's bytes. ReadUecapFile calls
 * GetUecapFile for each directory, which opens the copy through OpenUecapCopy and decodes a varint
 * version from its header. ChooseUecapCopy compares the two versions and picks a copy. The chosen
 * copy is then opened again relative to its directory and read whole, up to the size seen at that
 * open.
 */
#include "corvane_platform/vipc/services/uecap_file/uecap_helper.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane_platform/core/safe_file.h"
#include "pw_status/try.h"

namespace vems::uecap_file {
namespace {

// A uint32 needs at most five 7-bit groups (35 bits). Decoding stops after five bytes even if the
// last one still has its continuation bit set.
constexpr size_t kMaxVersionVarintBytes = 5;

namespace safe_file = norrel_modem::corvane_platform_core;

// One copy whose version was read. The directory is kept so the copy can be opened again relative
// to it; the path is used only in log lines.
struct UecapCandidate {
  std::string directory;
  std::string path;  // device path: the directory and the name
  uint32_t version;
};

// A name is one component: a '/' would leave the directory and a NUL would cut the path short.
bool IsPlainName(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Every failure is folded into Aborted, so the caller only tells usable from unusable. The path is
// joined without a separator, so it reads right only when the directory ends in '/'.
pw::Result<UecapCandidate> GetUecapFile(const std::string& directory,
                                        const std::string& file_name) {
  // A directory reached through a link the platform does not lay out counts as missing.
  if (!safe_file::OpenBaseDirectory(directory).ok()) {
    LOG(ERROR) << "[UECAP] Directory " << corvane::EscapeForLog(directory)
               << " doesn't exist or no permission is given";
    return pw::Status::Aborted();
  }
  std::string path = directory + file_name;
  const pw::Result<uint32_t> version =
      IsPlainName(file_name) ? ReadUecapVersion(directory, file_name) : pw::Status::NotFound();
  // NotFound covers both a refused name and a failed open. Other errors, such as DataLoss from a
  // short header or an oversized file, are logged as read failures.
  if (version.status().IsNotFound()) {
    LOG(ERROR) << "[UECAP] Cannot open a file " << corvane::EscapeForLog(path);
    return pw::Status::Aborted();
  }
  if (!version.ok()) {
    LOG(ERROR) << "[UECAP] Cannot read a file " << corvane::EscapeForLog(path);
    return pw::Status::Aborted();
  }
  return UecapCandidate{directory, std::move(path), *version};
}

}  // namespace

// Byte 0 of the header is skipped, and bytes 1 to 5 hold a little-endian base-128 varint. For
// example, header[1]=0x96 and header[2]=0x01 give 0x16 | (0x01 << 7) = 22 + 128 = 150.
uint32_t DecodeUecapVersion(std::span<const unsigned char, kUecapVersionHeaderSize> header) {
  uint64_t value = 0;
  for (size_t i = 0; i < kMaxVersionVarintBytes; ++i) {
    const unsigned char byte = header[i + 1];
    value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  // Bits above 32 that the fifth byte can carry are dropped by the cast.
  return static_cast<uint32_t>(value);
}

// The property falls back to the built-in default. Its value is refused unless it is absolute and
// has no parent component, and on nullopt ReadUecapFile leaves the OTA copy as Aborted.
std::optional<std::string> OtaUecapDirectory() {
  char directory[PROPERTY_VALUE_MAX] = {};
  if (property_get(kOtaUecapDirectoryProperty, directory, kDefaultOtaUecapDirectory) < 0 ||
      directory[0] != '/' || safe_file::HasParentComponent(directory)) {
    return std::nullopt;
  }
  return directory;
}

UecapChoice ChooseUecapCopy(std::optional<uint32_t> default_version,
                            std::optional<uint32_t> ota_version) {
  if (!default_version && !ota_version) return UecapChoice::kNone;
  if (!ota_version) return UecapChoice::kDefault;
  if (!default_version) return UecapChoice::kOta;
  // A tie goes to the default copy: versions 3 and 3 give kDefault, while 3 and 4 give kOta.
  return *default_version >= *ota_version ? UecapChoice::kDefault : UecapChoice::kOta;
}

pw::Result<uint32_t> ReadUecapVersion(const std::string& directory, const std::string& file_name) {
  // Opened as a copy to read: the same refusals, and no read of a FIFO that would never end.
  PW_TRY_ASSIGN(const UecapCopy copy, OpenUecapCopy(directory, file_name));
  std::array<unsigned char, kUecapVersionHeaderSize> header{};
  // A file shorter than the header makes ReadFully fail, which is reported as DataLoss.
  if (!android::base::ReadFully(copy.fd, header.data(), header.size())) {
    return pw::Status::DataLoss();
  }
  return DecodeUecapVersion(header);
}

pw::Result<UecapCopy> OpenUecapCopy(const std::string& directory, const std::string& file_name) {
  // Links are followed only while they stay inside the directory.
  const android::base::unique_fd dir = safe_file::OpenBaseDirectory(directory);
  // Results are NotFound when the directory or the file cannot be opened. They are DataLoss when
  // the open fails with EINVAL or the size reported in st is over kMaxUecapCopySize.
  if (!dir.ok()) return pw::Status::NotFound();
  struct stat st {};
  android::base::unique_fd fd = safe_file::OpenRegularBelow(
      dir.get(), file_name, safe_file::LinkPolicy::kBeneath, O_RDONLY, &st);
  // errno is read right after the failed open, before any other call can change it.
  if (!fd.ok()) return errno == EINVAL ? pw::Status::DataLoss() : pw::Status::NotFound();
  if (static_cast<uint64_t>(st.st_size) > kMaxUecapCopySize) return pw::Status::DataLoss();
  return UecapCopy{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

pw::Result<std::vector<char>> ReadUecapFile(const std::string& file_name) {
  const pw::Result<UecapCandidate> default_copy = GetUecapFile(kDefaultUecapDirectory, file_name);
  pw::Result<UecapCandidate> ota_copy = pw::Status::Aborted();
  if (const std::optional<std::string> ota_directory = OtaUecapDirectory()) {
    ota_copy = GetUecapFile(*ota_directory, file_name);
  }

  // A copy that failed in any way counts as absent to ChooseUecapCopy.
  const auto version = [](const pw::Result<UecapCandidate>& copy) {
    return copy.ok() ? std::optional<uint32_t>(copy->version) : std::nullopt;
  };
  const UecapCandidate* chosen = nullptr;
  switch (ChooseUecapCopy(version(default_copy), version(ota_copy))) {
    case UecapChoice::kNone:
      LOG(ERROR) << "[UECAP] Failed to get both files.";
      LOG(ERROR) << "[UECAP] Failed to get the uecap file path.";
      return pw::Status::Aborted();
    case UecapChoice::kDefault:
      LOG(INFO) << (ota_copy.ok()
                        ? "[UECAP] Default binary has most recent version. Choose default binary"
                        : "[UECAP] OTA binary is not found. Choose default binary");
      // kDefault is chosen only when default_copy holds a value, and kOta only when ota_copy does,
      // so each dereference has a value behind it.
      chosen = &*default_copy;
      break;
    case UecapChoice::kOta:
      LOG(INFO) << (default_copy.ok()
                        ? "[UECAP] OTA binary has most recent version. Choose OTA binary"
                        : "[UECAP] Default binary is not found. Choose OTA binary");
      chosen = &*ota_copy;
      break;
  }
  const std::string& path = chosen->path;

  // The copy is opened a second time, and the size used below is the one seen at this open, not at
  // the version read.
  const pw::Result<UecapCopy> copy = OpenUecapCopy(chosen->directory, file_name);
  if (copy.status().IsNotFound()) {
    LOG(ERROR) << "[UECAP] Failed to open " << corvane::EscapeForLog(path);
    return pw::Status::Aborted();
  }
  if (!copy.ok()) {
    LOG(ERROR) << "[UECAP] Failed to read a file";
    return pw::Status::Aborted();
  }
  LOG(INFO) << "[UECAP] Reading a file " << corvane::EscapeForLog(path);
  LOG(INFO) << "[UECAP] File size: " << copy->size;
  std::vector<char> content(copy->size, 0);
  // ReadFully fails if the file ends before copy->size bytes. Bytes beyond that size are not read.
  if (!android::base::ReadFully(copy->fd, content.data(), content.size())) {
    LOG(ERROR) << "[UECAP] Failed to read a file";
    return pw::Status::Aborted();
  }
  return content;
}

}  // namespace vems::uecap_file
