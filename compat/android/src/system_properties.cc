// The system property store: one file per property in "/dev/__properties__" below the filesystem
// root. Writers replace a file atomically (temporary file, then rename), so a reader in any process
// sees either the old or the new value; "ro." properties are published with link(), which fails
// when the name exists, so exactly one writer ever sets them. Sets are decided as the platform's
// property permissions decide them for a vendor daemon; the platform's own properties are put in
// place by writing the store, as its init does.

#include "sys/system_properties.h"

#include <android-base/unique_fd.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "corvane/file_open.h"
#include "corvane/root.h"
#include "corvane_properties_internal.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

struct prop_info {
  std::string name;
};

namespace android::properties_internal {
namespace {

constexpr char kPropertyDir[] = "/dev/__properties__";
constexpr size_t kMaxValueLength = PROP_VALUE_MAX - 1;
// Names are file names in the store.
constexpr size_t kMaxNameLength = NAME_MAX;

bool IsLegalNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '@' || c == ':';
}

std::string PropertyPath(std::string_view name) {
  std::string path = corvane::RootPath(kPropertyDir);
  path.push_back('/');
  path.append(name);
  return path;
}

// Creates the store directory and its missing ancestors below the root.
bool MakeStoreDir() {
  std::string dir = corvane::RootPath(kPropertyDir);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t pos = 0; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    std::string prefix = dir.substr(0, pos);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempPath() {
  static std::atomic<unsigned long> counter{0};
  char name[96];
  snprintf(name, sizeof(name), "/.tmp-%d-%ld-%lu", static_cast<int>(getpid()),
           static_cast<long>(syscall(SYS_gettid)), counter.fetch_add(1));
  return corvane::RootPath(kPropertyDir) + name;
}

bool WriteNewFile(const std::string& path, std::string_view value) {
  android::base::unique_fd file(corvane::OpenRegularFileAt(
      AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
  if (!file.ok()) return false;
  const int fd = file.get();
  size_t done = 0;
  while (done < value.size()) {
    ssize_t n = write(fd, value.data() + done, value.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      file.reset();
      unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Closed by hand: a failed close can report a failed write.
  if (close(file.release()) != 0) {
    unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

SetPermission PermissionToSet(std::string_view name) {
  if (name.starts_with("ro.vendor.")) return SetPermission::kOnce;
  if (name.starts_with("vendor.") || name.starts_with("persist.vendor.")) {
    return SetPermission::kAllowed;
  }
  return SetPermission::kRefused;
}

bool IsLegalPropertyName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!IsLegalNameChar(name[i])) return false;
    if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') return false;
  }
  return true;
}

ReadResult ReadProperty(std::string_view name, char value[PROP_VALUE_MAX], uint32_t* serial) {
  value[0] = '\0';
  if (!IsLegalPropertyName(name)) return ReadResult::kNotFound;
  std::string path = PropertyPath(name);
  // Never blocking: anything but a regular file at a property's name is an error, at once.
  android::base::unique_fd fd(
      corvane::OpenRegularFileAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW));
  if (!fd.ok())
    return errno == ENOENT || errno == ENOTDIR ? ReadResult::kNotFound : ReadResult::kError;
  if (serial != nullptr) {
    struct stat st;
    *serial = fstat(fd.get(), &st) == 0 ? static_cast<uint32_t>(st.st_ino * 2654435761u) ^
                                              static_cast<uint32_t>(st.st_mtim.tv_nsec) ^
                                              static_cast<uint32_t>(st.st_mtim.tv_sec)
                                        : 0;
  }
  size_t len = 0;
  ReadResult result = ReadResult::kFound;
  while (len < kMaxValueLength) {
    ssize_t n = read(fd.get(), value + len, kMaxValueLength - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = ReadResult::kError;
      len = 0;
      break;
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  value[len] = '\0';
  return result;
}

int WriteProperty(std::string_view name, std::string_view value) {
  if (!IsLegalPropertyName(name) || value.size() > kMaxValueLength) return -1;
  if (value.find('\0') != std::string_view::npos) return -1;
  const SetPermission permission = PermissionToSet(name);
  if (permission == SetPermission::kRefused) return -1;
  if (!MakeStoreDir()) return -1;
  std::string path = PropertyPath(name);
  std::string temp = TempPath();
  if (!WriteNewFile(temp, value)) return -1;
  int result = 0;
  if (permission == SetPermission::kOnce) {
    if (link(temp.c_str(), path.c_str()) != 0) result = -1;
    unlink(temp.c_str());
  } else if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    result = -1;
  }
  return result;
}

}  // namespace android::properties_internal

namespace {

using android::properties_internal::IsLegalPropertyName;
using android::properties_internal::ReadProperty;
using android::properties_internal::ReadResult;

// prop_info objects are handed out for the life of the process, one per name.
const prop_info* InternPropInfo(const char* name) {
  static pw::NoDestructor<pw::sync::Mutex> mutex;
  static pw::NoDestructor<std::map<std::string, std::unique_ptr<prop_info>, std::less<>>> infos;
  std::lock_guard lock(*mutex);
  auto it = infos->find(std::string_view(name));
  if (it != infos->end()) return it->second.get();
  auto info = std::make_unique<prop_info>();
  info->name = name;
  const prop_info* result = info.get();
  infos->emplace(info->name, std::move(info));
  return result;
}

}  // namespace

extern "C" {

const prop_info* __system_property_find(const char* name) {
  if (name == nullptr || !IsLegalPropertyName(name)) return nullptr;
  char value[PROP_VALUE_MAX];
  if (ReadProperty(name, value, nullptr) != ReadResult::kFound) return nullptr;
  return InternPropInfo(name);
}

void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie) {
  if (pi == nullptr || callback == nullptr) return;
  char value[PROP_VALUE_MAX];
  uint32_t serial = 0;
  ReadProperty(pi->name, value, &serial);
  callback(cookie, pi->name.c_str(), value, serial);
}

int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  value[0] = '\0';
  if (name == nullptr) return 0;
  if (ReadProperty(name, value, nullptr) != ReadResult::kFound) return 0;
  return static_cast<int>(strlen(value));
}

int __system_property_set(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return -1;
  return android::properties_internal::WriteProperty(name, value);
}

}  // extern "C"
