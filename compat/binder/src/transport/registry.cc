#include "transport/registry.h"

#include <corvane/file_open.h>
#include <corvane/root.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <utility>

#include "pw_toolchain/no_destructor.h"
#include "transport.h"
#include "transport/call.h"
#include "transport/connection.h"
#include "transport/flatten.h"
#include "transport/peers.h"

namespace binder_internal {

using android::base::unique_fd;

namespace {

void RemoveFilesAtExit() { ServiceRegistry::Get().RemoveOwnFiles(); }

}  // namespace

// The folders belong to the process that registers services (the daemon). The two below are
// writable by its group, whose members may take part as its sockets let them (0660), and sticky,
// so none removes another's entries; other users write nothing there.
bool MakeDirs() {
  std::string path;
  for (const char* part : {"/dev", "/dev/socket", kBinderDir}) {
    path = corvane::RootPath(part);
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  for (const char* part : {kProcDir, kServicesDir}) {
    path = corvane::RootPath(part);
    if (mkdir(path.c_str(), 01775) == 0) {
      if (chmod(path.c_str(), 01775) != 0) return false;  // past the umask
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return true;
}

void SweepStale() {
  for (const char* folder : {kProcDir, kServicesDir}) {
    const bool services = folder == kServicesDir;
    DIR* dir = corvane::OpenDirectoryStream(AT_FDCWD, corvane::RootPath(folder).c_str());
    if (dir == nullptr) continue;
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      pid_t pid = 0;
      struct stat st;
      bool stale = false;
      if (!services) {
        stale = binder_wire::ValidEndpoint(name, &pid) && kill(pid, 0) != 0 && errno == ESRCH;
      } else if (name[0] != '.') {  // not a link on its way into place
        stale = fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
                st.st_nlink == 1;
      }
      // Another user's entries stay: the sticky folder refuses, and that is fine.
      if (stale) unlinkat(fd, name.c_str(), 0);
    }
    closedir(dir);
  }
}

std::string RandomHex() {
  std::random_device device;
  uint64_t value = (uint64_t{device()} << 32) ^ device();
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// '/' becomes '@' (not allowed in names); long names are cut and end in a hash so the socket path
// fits.
std::string ServiceFileName(const std::string& instance) {
  std::string file = instance;
  std::replace(file.begin(), file.end(), '/', '@');
  if (file.size() <= 80) return file;
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : instance) hash = (hash ^ c) * 1099511628211ull;
  char suffix[18];
  std::snprintf(suffix, sizeof(suffix), "~%016llx", static_cast<unsigned long long>(hash));
  return file.substr(0, 60) + suffix;
}

ServiceRegistry& ServiceRegistry::Get() {
  // Lives as long as the program: its exit handler runs after static objects may be gone.
  static pw::NoDestructor<ServiceRegistry> registry;
  return *registry;
}

void ServiceRegistry::AddEndpoint(const std::string& endpoint) {
  std::lock_guard files_lock(files_mutex_);
  if (files_pid_ != getpid()) {
    files_pid_ = getpid();
    files_.clear();  // a forked child's copy of its parent's list
    static const bool registered = std::atexit(&RemoveFilesAtExit) == 0;
    (void)registered;
  }
  files_.push_back({corvane::RootPath(kProcDir) + "/" + endpoint, {}});
}

void ServiceRegistry::RemoveOwnFiles() {
  std::lock_guard lock(files_mutex_);
  if (files_pid_ != getpid()) return;
  for (const OwnFiles& files : files_) {
    struct stat endpoint;
    const bool exists = stat(files.endpoint.c_str(), &endpoint) == 0;
    for (const std::string& link : files.service_links) {
      struct stat st;
      // Only while it is still this endpoint: another process may have registered since.
      if (exists && stat(link.c_str(), &st) == 0 && st.st_ino == endpoint.st_ino &&
          st.st_dev == endpoint.st_dev) {
        unlink(link.c_str());
      }
    }
    if (exists) unlink(files.endpoint.c_str());
  }
  files_.clear();
}

binder_exception_t ServiceRegistry::Publish(AIBinder* node, const std::string& instance) {
  std::string endpoint;
  if (!Peers::Get().EnsureEndpoint(&endpoint, /*make_folders=*/true)) return EX_ILLEGAL_STATE;
  unique_fd proc = OpenDir(kProcDir);
  unique_fd services = OpenDir(kServicesDir);
  if (proc.get() < 0 || services.get() < 0) return EX_ILLEGAL_STATE;
  // In the table before the link appears: a lookup woken by the link must find it.
  IncStrong(node);
  AIBinder* replaced = nullptr;
  {
    std::lock_guard lock(mutex_);
    AIBinder*& slot = services_[instance];
    replaced = slot;
    slot = node;
  }
  auto fail = [&](binder_exception_t exception) {
    {
      std::lock_guard lock(mutex_);
      auto it = services_.find(instance);
      if (it != services_.end() && it->second == node) {
        if (replaced != nullptr) {
          it->second = std::exchange(replaced, nullptr);
        } else {
          services_.erase(it);
        }
      }
    }
    DecStrong(node);
    if (replaced != nullptr) DecStrong(replaced);
    return exception;
  };
  std::string file = ServiceFileName(instance);
  std::string temporary = "." + endpoint + "." + RandomHex();
  // A link made aside and renamed into place: lookups see the old entry or the new, never none.
  if (linkat(proc.get(), endpoint.c_str(), services.get(), temporary.c_str(), 0) != 0) {
    return fail(errno == EPERM || errno == EACCES ? EX_SECURITY : EX_ILLEGAL_STATE);
  }
  int renamed = renameat(services.get(), temporary.c_str(), services.get(), file.c_str());
  int error = errno;
  // Gone after a rename, but left when the entry already was this endpoint.
  unlinkat(services.get(), temporary.c_str(), 0);
  if (renamed != 0) return fail(error == EPERM || error == EACCES ? EX_SECURITY : EX_ILLEGAL_STATE);
  {
    const std::string endpoint_path = corvane::RootPath(kProcDir) + "/" + endpoint;
    std::lock_guard files_lock(files_mutex_);
    for (OwnFiles& files : files_) {
      if (files.endpoint == endpoint_path) {
        files.service_links.push_back(corvane::RootPath(kServicesDir) + "/" + file);
      }
    }
  }
  if (replaced != nullptr) DecStrong(replaced);
  return EX_NONE;
}

AIBinder* ServiceRegistry::Published(const std::string& instance) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(instance);
  if (it == services_.end()) return nullptr;
  IncStrong(it->second);
  return it->second;
}

binder_status_t AnswerLookup(const std::vector<uint8_t>& request, std::unique_ptr<AParcel>* found) {
  AParcel parcel;
  parcel.data = request;
  bool ok = false;
  std::string instance = ReadTerminatedString(&parcel, &ok);
  if (!ok) return STATUS_BAD_VALUE;
  AIBinder* node = ServiceRegistry::Get().Published(instance);
  if (node == nullptr) return STATUS_NAME_NOT_FOUND;
  *found = std::make_unique<AParcel>();
  AParcel_writeStrongBinder(found->get(), node);
  DecStrong(node);
  return STATUS_OK;
}

binder_exception_t PublishService(AIBinder* node, const std::string& instance) {
  return ServiceRegistry::Get().Publish(node, instance);
}

AIBinder* LookupService(const std::string& instance, binder_status_t* why) {
  if (why != nullptr) *why = STATUS_NAME_NOT_FOUND;
  // A channel to the service link, used for this one call like any other two-way call.
  int error = 0;
  std::shared_ptr<Conn> conn =
      OpenChannel(kServicesDir, ServiceFileName(instance), nullptr, &error);
  if (conn == nullptr) {
    if (why != nullptr && (error == EACCES || error == EPERM)) *why = STATUS_PERMISSION_DENIED;
    return nullptr;
  }
  binder_wire::Message message;
  message.type = binder_wire::Type::kTransaction;
  message.object = binder_wire::kContextObject;
  message.code = binder_wire::kGetServiceCode;
  message.parcel.data = StringParcel(instance);
  std::unique_ptr<AParcel> reply;
  AIBinder* binder = nullptr;
  if (CallOnChannel(conn, message, &reply) == STATUS_OK && reply != nullptr) {
    if (AParcel_readStrongBinder(reply.get(), &binder) != STATUS_OK) binder = nullptr;
  }
  conn->Break();
  return binder;
}

int WatchServices() {
  unique_fd fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd.get() < 0) return -1;
  if (inotify_add_watch(fd.get(), corvane::RootPath(kServicesDir).c_str(),
                        IN_MOVED_TO | IN_CREATE | IN_ATTRIB) < 0) {
    return -1;
  }
  return fd.release();
}

}  // namespace binder_internal
