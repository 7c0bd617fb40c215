#include "corvane_platform/umi/umi_server.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane/rate_limit.h"
#include "corvane/root.h"
#include "corvane/thread_start.h"
#include "corvane/unix_socket_path.h"
#include "corvane_platform/core/caller_logger.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/device_info/device_info.h"
#include "corvane_platform/umi/umi_socket_utils.h"
#include "pw_status/try.h"
#include "pw_toolchain/no_destructor.h"

namespace {

namespace fs = std::filesystem;
using umi_message_proto::UmiMessageResponse;
using umi_message_proto::UmiMessageResult;

constexpr int kListenBacklog = 5;
// Only the owner and the group may connect; the peer check below matches this.
constexpr mode_t kSocketMode = 0660;
constexpr std::string_view kLibrarySuffix = ".so";

bool IsExternalLibraryName(std::string_view name, std::string_view prefix) {
  return name.size() > 3 && name.starts_with(prefix) && name.ends_with(kLibrarySuffix);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace

UmiServer::UmiServer(UmiCommandMap& command_map, UmiServerAddr address,
                     const unsigned long& receive_timeout_seconds,
                     std::function<pw::Status(void* library_handle)> vendor_init,
                     UmiExternalHookCore& external_hook_core, UmiServerOptions options)
    : command_map_(command_map),
      address_(address),
      receive_timeout_seconds_(receive_timeout_seconds),
      vendor_init_(std::move(vendor_init)),
      external_hook_core_(&external_hook_core),
      options_(std::move(options)) {
  if (!options_.is_user_build) {
    options_.is_user_build = [] { return norrel_modem::corvane_platform_core::IsUserBuild(); };
  }
  if (!options_.is_peer_allowed) options_.is_peer_allowed = umi_internal::IsSocketPeerAllowed;
  if (options_.library_owner_uid == static_cast<uid_t>(-1)) options_.library_owner_uid = geteuid();
  accept_backoff_ = std::make_unique<corvane::AcceptBackoff>(
      corvane::AcceptBackoff::Options{.first_wait = options_.accept_backoff,
                                      .max_wait = options_.accept_backoff_max,
                                      .log_interval = options_.accept_error_log_interval});
}

UmiServer::~UmiServer() {
  Stop();
  CloseListenSocket();
}

void UmiServer::Stop() {
  {
    std::lock_guard lock(listen_mutex_);
    stop_.store(true);
    // Wakes a blocked accept.
    if (listen_fd_.ok()) shutdown(listen_fd_.get(), SHUT_RDWR);
  }
  {
    std::lock_guard lock(stop_mutex_);
    stop_changed_.notify_all();
  }
  std::vector<std::shared_ptr<ConnectionWorker>> workers;
  {
    std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
  }
  worker_finished_.notify_all();  // an accept thread waiting at the bound
  for (auto& worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void UmiServer::CloseListenSocket() {
  std::lock_guard lock(listen_mutex_);
  listen_fd_.reset();
}

void UmiServer::StartServer() {
  const corvane::ThreadOwner::Scope accept_thread(accept_thread_);
  LOG(INFO) << "Umi server thread started.";
  pw::Status status = StartUnixSocketServer();
  unsigned long retry_count = 0;
  while (!stop_.load()) {
    if (!status.ok()) {
      {
        std::unique_lock lock(stop_mutex_);
        stop_changed_.wait_for(
            lock, options_.socket_retry_interval,
            [this]() PW_EXCLUSIVE_LOCKS_REQUIRED(stop_mutex_) { return stop_.load(); });
      }
      if (stop_.load()) break;
      status = StartUnixSocketServer();
      LOG(ERROR) << "Failed to start UMI socket, retry_count: " << ++retry_count;
    } else {
      AcceptSocketMessage();
    }
  }
  LOG(INFO) << "Umi server thread stopped.";
}

pw::Status UmiServer::StartUnixSocketServer() {
  CloseListenSocket();
  android::base::unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) {
    LOG(ERROR) << "Start socket server fail!: " << strerror(errno);
    return pw::Status::Internal();
  }
  const corvane::UnixSocketPath path(corvane::RootPath(address_.socket_path));
  // A socket left behind by an earlier daemon is replaced.
  path.Unlink();
  if (path.Bind(fd.get()) != 0) {
    const int error = errno;
    LOG(ERROR) << "Bind server socket fail, errno = " << error << " reason = " << strerror(error);
    return pw::Status::Internal();
  }
  // The mode must not depend on the umask; set before listen so no peer connects earlier.
  if (path.Chmod(kSocketMode) != 0) {
    const int error = errno;
    LOG(ERROR) << "Set server socket mode fail, errno = " << error
               << " reason = " << strerror(error);
    return pw::Status::Internal();
  }
  if (listen(fd.get(), kListenBacklog) != 0) {
    const int error = errno;
    LOG(ERROR) << "Socket server listen fail, errno = " << error << " reason = " << strerror(error);
    return pw::Status::Internal();
  }
  std::lock_guard lock(listen_mutex_);
  listen_fd_ = std::move(fd);
  if (stop_.load()) shutdown(listen_fd_.get(), SHUT_RDWR);
  return pw::OkStatus();
}

void UmiServer::TakeFinishedWorkers(std::vector<std::shared_ptr<ConnectionWorker>>& finished) {
  std::erase_if(workers_, [&finished](const std::shared_ptr<ConnectionWorker>& worker) {
    if (!worker->done.load()) return false;
    finished.push_back(worker);
    return true;
  });
}

void UmiServer::AcceptSocketMessage() {
  {
    // Bounded, so a flood of connections cannot start threads without end: at the bound, wait
    // for a connection thread to finish and reap it before accepting. Waiting connections stay
    // in the listen queue. Finished threads are joined outside the lock, which a finishing thread
    // may be waiting for.
    std::vector<std::shared_ptr<ConnectionWorker>> finished;
    {
      std::unique_lock lock(workers_mutex_);
      TakeFinishedWorkers(finished);
      const size_t bound = std::max<size_t>(options_.max_connection_threads, 1);
      if (workers_.size() >= bound) {
        // Raised before the list is looked at again: a thread that finishes after this is seen
        // either here or by the wait, which it then wakes.
        waiting_at_bound_.store(true);
        TakeFinishedWorkers(finished);
        while (workers_.size() >= bound && !stop_.load()) {
          worker_finished_.wait(lock);
          TakeFinishedWorkers(finished);
        }
        waiting_at_bound_.store(false);
      }
    }
    for (const std::shared_ptr<ConnectionWorker>& worker : finished) {
      if (worker->thread.joinable()) worker->thread.join();
    }
  }
  if (stop_.load()) return;
  int listen_fd;
  {
    std::lock_guard lock(listen_mutex_);
    listen_fd = listen_fd_.get();
  }
  android::base::unique_fd fd(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.ok()) {
    const int error = errno;
    if (error == EINTR || stop_.load()) return;
    OnAcceptFailed(error);
    return;
  }
  accept_thread_.AssertHeld();
  accept_backoff_->Accepted();
  auto worker = std::make_shared<ConnectionWorker>();
  std::lock_guard lock(workers_mutex_);
  // A thread that fails to start drops its body, closing the connection.
  if (!corvane::StartThread("UMI connection", worker->thread,
                            [this, fd = std::move(fd), worker]() mutable {
                              ServeConnection(std::move(fd), std::move(worker));
                            })) {
    static pw::NoDestructor<corvane::LogRateLimit> log_limit(std::chrono::seconds(5));
    if (const std::optional<std::string> end = log_limit->DueLineEnd()) {
      LOG(ERROR) << "Failed to start UMI connection thread, connection refused" << *end;
    }
    return;
  }
  workers_.push_back(std::move(worker));
}

void UmiServer::OnAcceptFailed(int error) {
  accept_thread_.AssertHeld();
  const corvane::AcceptBackoff::Step step = accept_backoff_->Failed(error);
  if (!step.log_text.empty()) LOG(ERROR) << "Failed to accept socket message: " << step.log_text;
  if (step.wait.count() == 0) return;
  // Stop ends the wait.
  std::unique_lock lock(stop_mutex_);
  stop_changed_.wait_for(lock, step.wait, [this] { return stop_.load(); });
}

void UmiServer::ServeConnection(android::base::unique_fd connection,
                                std::shared_ptr<ConnectionWorker> worker) {
  const int fd = connection.get();
  try {
    const int timeout = static_cast<int>(
        std::min<unsigned long>(receive_timeout_seconds_, static_cast<unsigned long>(INT_MAX)));
    pw::Result<std::vector<char>> body = umi_internal::ReceiveLengthAndData(
        fd, std::chrono::seconds(timeout), options_.body_timeout);
    if (!body.ok()) {
      if (const std::optional<std::string> end = receive_failed_log_.DueLineEnd()) {
        LOG(ERROR) << "Failed to recv socket message: " << body.status().str() << *end;
      }
    } else if (pw::Result<UmiMessage> message = UmiMessage::ParseUmiMessageFromBuffer(*body);
               !message.ok()) {
      if (const std::optional<std::string> end = parse_failed_log_.DueLineEnd()) {
        LOG(ERROR) << "Failed to parse socket message" << *end;
      }
    } else {
      LOG(INFO) << "Logging umi client usage";
      pw::Result<norrel_modem::corvane_platform_core::CallerId> caller =
          norrel_modem::corvane_platform_core::GetCallerIdBySocketFd(fd);
      if (caller.ok()) LOG(INFO) << "Caller of UMI: " << corvane::LogEscaped{caller->ToString()};
      if (!options_.is_peer_allowed(fd)) {
        if (const std::optional<std::string> end = peer_refused_log_.DueLineEnd()) {
          LOG(ERROR) << "UMI peer is neither root nor the daemon's user or group, request denied"
                     << *end;
        }
        // A handler's DENIED carries no lines, so this line tells the client it was not run.
        SendMessageViaSocket(
            fd, umi_message_proto::DENIED,
            {"UMI request refused: this user is neither root nor the daemon's user, nor in its "
             "group"});
      } else {
        // A waiting handler sees the client hang up; the answer to a client that is gone is
        // dropped by the send's probe.
        const UmiConnectionScope scope(fd);
        pw::Result<std::vector<std::string>> result = HandleUmiCommand(*message);
        SendMessageViaSocket(fd, ResultFromStatus(result.status()),
                             result.ok() ? std::move(*result) : std::vector<std::string>{});
      }
    }
  } catch (...) {
    LOG(ERROR) << "UMI connection ended by an unexpected error";
  }
  connection.reset();
  // Without the lock unless the accept thread waits for a thread to finish: it holds the lock
  // while it starts the next connection's thread, and finishing threads would queue behind it.
  worker->done.store(true);
  if (waiting_at_bound_.load()) {
    { std::lock_guard lock(workers_mutex_); }  // the waiter is inside its wait, or sees `done`
    worker_finished_.notify_all();
  }
}

UmiMessageResult UmiServer::ResultFromStatus(pw::Status status) {
  switch (status.code()) {
    case PW_STATUS_OK:
      return umi_message_proto::SUCCESS;
    case PW_STATUS_DEADLINE_EXCEEDED:
      return umi_message_proto::TIMEOUT;
    case PW_STATUS_NOT_FOUND:
      return umi_message_proto::INVALID_MESSAGE_TYPE;
    case PW_STATUS_PERMISSION_DENIED:
      return umi_message_proto::DENIED;
    default:
      return umi_message_proto::INTERNAL_ERROR;
  }
}

pw::Result<std::vector<std::string>> UmiServer::RunUmiCommand(UmiMessage& message) {
  if (message.command.empty()) {
    LOG(ERROR) << "Command is empty!";
    return pw::Status::InvalidArgument();
  }
  std::shared_lock lock(command_map_mutex_);
  auto it = command_map_.find(UmiCommandKey{message.command, message.action});
  if (it == command_map_.end()) {
    LOG(ERROR) << "Command handler not found for command: "
               << corvane::EscapeForLog(message.command)
               << " action: " << corvane::EscapeForLog(message.action);
    return pw::Status::NotFound();
  }
  try {
    return it->second(message.parameter, message.timeout_seconds);
  } catch (...) {
    LOG(ERROR) << "Command handler of command: " << corvane::EscapeForLog(message.command)
               << " action: " << corvane::EscapeForLog(message.action)
               << " failed with an exception";
    return pw::Status::Internal();
  }
}

pw::Result<std::vector<std::string>> UmiServer::HandleUmiCommand(UmiMessage& message) {
  pw::Result<std::vector<std::string>> result = RunUmiCommand(message);
  if (!result.status().IsNotFound() || options_.is_user_build()) return result;

  LOG(ERROR) << "Command not found, try to load from external MTI libraries!";
  const std::string device_dir(address_.external_library_dir);
  const std::string dir = corvane::RootPath(device_dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    LOG(ERROR) << "Error opening directory: " << device_dir;
    if (ec) LOG(ERROR) << "Filesystem error: " << ec.message();
    return result;
  }

  pw::Status load_status = pw::Status::Unknown();  // no library available yet
  fs::directory_iterator it(dir, ec);
  const fs::directory_iterator end;
  if (ec) it = end;  // an unreadable directory counts as empty
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!IsExternalLibraryName(name, address_.external_library_prefix)) continue;
    const std::string path = JoinPath(device_dir, name);
    const fs::file_status status = it->symlink_status(ec);
    if (ec) {
      LOG(ERROR) << "Filesystem error during file check: " << ec.message();
      return result;
    }
    if (!fs::is_regular_file(status)) {
      LOG(ERROR) << "Refusing external library " << path << ": not a regular file";
      continue;
    }
    LOG(DEBUG) << "Found external library: " << path;
    std::unique_lock lock(command_map_mutex_);
    if (LoadExternalLibrary(path).ok()) load_status = pw::OkStatus();
  }
  if (ec) {
    LOG(ERROR) << "Filesystem error during iteration: " << ec.message();
    return result;
  }
  if (!load_status.ok()) return result;
  return RunUmiCommand(message);
}

pw::Status UmiServer::LoadExternalLibrary(const std::string& path) {
  if (loaded_libraries_.contains(path)) return pw::OkStatus();
  if (libraries_without_hook_.contains(path)) return pw::Status::Unknown();

  // Checked and loaded through one descriptor, so the file that passed is the file loaded.
  const std::string host_path = corvane::RootPath(path);
  struct stat st {};
  android::base::unique_fd library =
      norrel_modem::corvane_platform_core::OpenRegularFileNoFollow(host_path, O_RDONLY, &st);
  const int fd = library.get();
  if (fd < 0 && errno != EINVAL) {
    LOG(ERROR) << "Error loading library " << path << ": " << strerror(errno);
    return pw::Status::Unknown();
  }
  std::string refusal;
  if (fd < 0) {
    refusal = "not a regular file";
  } else if (st.st_uid != 0 && st.st_uid != options_.library_owner_uid) {
    refusal = "owned by uid " + std::to_string(st.st_uid);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refusal = "writable by group or others";
  }
  if (!refusal.empty()) {
    LOG(ERROR) << "Refusing external library " << path << ": " << refusal;
    return pw::Status::Unknown();
  }
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(fd_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    LOG(ERROR) << "Error loading library " << path << ": " << (error != nullptr ? error : "");
    return pw::Status::Unknown();
  }
  // The descriptor stays open as long as the library stays loaded (for ever): the loader knows
  // the library by its descriptor path, which must not name another file later.
  (void)library.release();
  auto init_core_hook =
      reinterpret_cast<UmiInitCoreHookFunction>(dlsym(handle, kUmiInitCoreHookSymbol));
  if (init_core_hook == nullptr) {
    libraries_without_hook_.insert(path);
    return pw::Status::Unknown();
  }
  init_core_hook(external_hook_core_);
  if (vendor_init_) (void)vendor_init_(handle);
  LOG(INFO) << "External library loaded: " << path;
  loaded_libraries_.insert(path);
  return pw::OkStatus();
}

pw::Result<std::vector<std::byte>> UmiServer::HandleUmiCommandAndEncode(UmiMessage& message) {
  PW_TRY_ASSIGN(std::vector<std::string> result, HandleUmiCommand(message));
  UmiMessageResponse response;
  response.set_result(umi_message_proto::SUCCESS);
  for (std::string& line : result) response.add_data(std::move(line));
  std::vector<std::byte> bytes(response.ByteSizeLong());
  if (!response.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return pw::Status::Internal();
  }
  return bytes;
}

void UmiServer::SendMessageViaSocket(int fd, UmiMessageResult result,
                                     std::vector<std::string> data) {
  UmiMessageResponse response;
  response.set_result(result);
  for (std::string& line : data) response.add_data(std::move(line));
  std::vector<char> bytes(response.ByteSizeLong());
  if (!response.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LOG(ERROR) << "Failed to send socket message!";
    return;
  }

  bool valid = false;
  const ssize_t probe = send(fd, nullptr, 0, MSG_NOSIGNAL);
  if (probe == 0) {
    valid = true;
  } else if (probe < 0) {
    const int error = errno;
    if (error == EAGAIN) {
      valid = true;
    } else if (error != EBADF && error != EPIPE && error != ECONNRESET) {
      LOG(ERROR) << "Unexpected error when checking socket validity." << strerror(error);
    }
  } else {
    LOG(ERROR) << "Unexpected return value from send() when checking socket validity: " << probe;
  }
  if (!valid) {
    LOG(ERROR) << "Socket is invalid!";
    return;
  }
  if (!umi_internal::SendLengthAndData(fd, bytes.data(), bytes.size(), options_.reply_timeout)
           .ok()) {
    LOG(ERROR) << "Failed to send socket message!";
  }
}

namespace umi_internal {

std::vector<gid_t> ParseProcStatusGroups(std::string_view status) {
  std::vector<gid_t> groups;
  auto parse_ids = [](std::string_view text, std::vector<gid_t>& out, size_t only_index) {
    size_t index = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
      size_t end = pos;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
      if (end == pos) break;
      unsigned long long value = 0;
      const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
      if (ec == std::errc() && ptr == text.data() + end && value <= UINT32_MAX &&
          (only_index == SIZE_MAX || index == only_index)) {
        out.push_back(static_cast<gid_t>(value));
      }
      ++index;
      pos = end;
    }
  };
  size_t line_start = 0;
  while (line_start < status.size()) {
    size_t line_end = status.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = status.size();
    const std::string_view line = status.substr(line_start, line_end - line_start);
    if (line.starts_with("Gid:")) {
      parse_ids(line.substr(4), groups, 1);  // real, effective, saved, filesystem
    } else if (line.starts_with("Groups:")) {
      parse_ids(line.substr(7), groups, SIZE_MAX);
    }
    line_start = line_end + 1;
  }
  return groups;
}

bool IsPeerAllowed(uid_t peer_uid, const std::vector<gid_t>& peer_groups, uid_t daemon_uid,
                   gid_t daemon_gid) {
  if (peer_uid == 0 || peer_uid == daemon_uid) return true;
  return std::find(peer_groups.begin(), peer_groups.end(), daemon_gid) != peer_groups.end();
}

bool IsSocketPeerAllowed(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    LOG(ERROR) << "Failed to read the UMI peer's credentials: " << strerror(errno);
    return false;
  }
  const uid_t daemon_uid = geteuid();
  const gid_t daemon_gid = getegid();
  if (IsPeerAllowed(cred.uid, {cred.gid}, daemon_uid, daemon_gid)) return true;
  // Supplementary groups are only in the process's status.
  std::vector<gid_t> groups{cred.gid};
  if (cred.pid > 0) {
    // One plain read: a stream's locale set-up costs more than the read itself. A process that
    // is gone leaves nothing to read, so only its credentials count.
    std::string text;
    norrel_modem::corvane_platform_core::ReadKernelFile(
        "/proc/" + std::to_string(cred.pid) + "/status",
        norrel_modem::corvane_platform_core::kKernelFileBound, &text);
    const std::vector<gid_t> listed = ParseProcStatusGroups(text);
    groups.insert(groups.end(), listed.begin(), listed.end());
  }
  return IsPeerAllowed(cred.uid, groups, daemon_uid, daemon_gid);
}

}  // namespace umi_internal
