#pragma once

#include <android-base/unique_fd.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "corvane/accept_backoff.h"
#include "corvane/rate_limit.h"
#include "corvane/shared_mutex.h"
#include "corvane/thread_owner.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "corvane_platform/umi/umi_external_hook.h"
#include "corvane_platform/umi/umi_message.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "umi/proto/umi_message.pb.h"

// Where the server listens and where it looks for external command libraries (device paths).
struct UmiServerAddr {
  std::string_view socket_path;
  std::string_view external_library_dir;
  std::string_view external_library_prefix;
};

// Fixed waits and the host facts the server consults, replaceable in tests.
struct UmiServerOptions {
  // Pause before retrying a socket that could not be set up.
  std::chrono::milliseconds socket_retry_interval{10000};
  // Default: IsUserBuild.
  std::function<bool()> is_user_build;
  // Whether the peer of an accepted connection may use the server. Default: the peer is root,
  // runs as the daemon's uid, or has the daemon's group as primary or supplementary group.
  std::function<bool(int fd)> is_peer_allowed;
  // The uid that external command libraries may be owned by besides root. Default: geteuid().
  uid_t library_owner_uid = static_cast<uid_t>(-1);
  // Pause after a failed accept (out of descriptors or memory it fails at once, again and again,
  // until some are freed), so the accept loop waits instead of spinning; doubled after each
  // failure in a row, up to accept_backoff_max.
  std::chrono::milliseconds accept_backoff{100};
  std::chrono::milliseconds accept_backoff_max{1000};
  // At most one "Failed to accept" line per interval; the others are counted in the next one.
  std::chrono::milliseconds accept_error_log_interval{5000};
  // A request's body must be whole within this of its length; the client must take the whole
  // reply within reply_timeout (a client that never reads holds no thread for good).
  std::chrono::milliseconds body_timeout{1000};
  std::chrono::milliseconds reply_timeout{5000};
  // At most client_error_log_lines lines per interval for each kind a client can repeat at will
  // (a request that cannot be received or parsed, a refused peer); the lines left out are
  // counted in the next one.
  std::chrono::milliseconds client_error_log_interval{1000};
  size_t client_error_log_lines = 5;
  // Connection threads alive at once (a request that waits, such as "wait", holds one). At the
  // bound the accept thread waits for one to finish before it accepts the next connection.
  size_t max_connection_threads = 64;
};

// The daemon's unix-socket command server: one request frame and one response frame per
// connection, each connection on a thread of its own.
class UmiServer {
 public:
  UmiServer(UmiCommandMap& command_map, UmiServerAddr address,
            const unsigned long& receive_timeout_seconds,
            std::function<pw::Status(void* library_handle)> vendor_init,
            UmiExternalHookCore& external_hook_core, UmiServerOptions options = {});
  // The daemon's server lives for the whole process; tests stop theirs first.
  ~UmiServer();

  UmiServer(const UmiServer&) = delete;
  UmiServer& operator=(const UmiServer&) = delete;

  // The accept thread's body; returns once Stop was called.
  void StartServer() PW_LOCKS_EXCLUDED(listen_mutex_, workers_mutex_, stop_mutex_);
  pw::Status StartUnixSocketServer() PW_LOCKS_EXCLUDED(listen_mutex_);
  void AcceptSocketMessage() PW_LOCKS_EXCLUDED(listen_mutex_, workers_mutex_, stop_mutex_);

  pw::Result<std::vector<std::string>> RunUmiCommand(UmiMessage& message)
      PW_LOCKS_EXCLUDED(command_map_mutex_);
  // RunUmiCommand, and on an unknown pair (non-user builds) the external library search.
  pw::Result<std::vector<std::string>> HandleUmiCommand(UmiMessage& message)
      PW_LOCKS_EXCLUDED(command_map_mutex_);
  // For the binder route: on success a serialized UmiMessageResponse.
  pw::Result<std::vector<std::byte>> HandleUmiCommandAndEncode(UmiMessage& message)
      PW_LOCKS_EXCLUDED(command_map_mutex_);
  void SendMessageViaSocket(int fd, umi_message_proto::UmiMessageResult result,
                            std::vector<std::string> data);

  const UmiServerAddr& address() const { return address_; }

  // Ends StartServer and waits for the connection threads (test tooling: the daemon never stops).
  void Stop() PW_LOCKS_EXCLUDED(listen_mutex_, workers_mutex_, stop_mutex_);

  static umi_message_proto::UmiMessageResult ResultFromStatus(pw::Status status);

 private:
  struct ConnectionWorker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void ServeConnection(android::base::unique_fd connection,
                       std::shared_ptr<ConnectionWorker> worker);
  // Loads the library at `path` (exclusive registry lock held). OK when it is (now) loaded.
  pw::Status LoadExternalLibrary(const std::string& path)
      PW_EXCLUSIVE_LOCKS_REQUIRED(command_map_mutex_);
  // Moves the workers whose thread has finished from the list to `finished`, to be joined.
  void TakeFinishedWorkers(std::vector<std::shared_ptr<ConnectionWorker>>& finished)
      PW_EXCLUSIVE_LOCKS_REQUIRED(workers_mutex_);
  void CloseListenSocket();
  void OnAcceptFailed(int error);

  corvane::ThreadOwner accept_thread_{"UMI accept thread"};
  std::unique_ptr<corvane::AcceptBackoff> accept_backoff_ PW_GUARDED_BY(accept_thread_);

  android::base::unique_fd listen_fd_ PW_GUARDED_BY(listen_mutex_);
  UmiCommandMap& command_map_;
  UmiServerAddr address_;
  unsigned long receive_timeout_seconds_;
  std::unordered_set<std::string> loaded_libraries_ PW_GUARDED_BY(command_map_mutex_);
  // Libraries opened without an InitCoreHook: never opened again.
  std::unordered_set<std::string> libraries_without_hook_ PW_GUARDED_BY(command_map_mutex_);
  std::atomic<bool> stop_{false};
  std::function<pw::Status(void*)> vendor_init_;
  UmiExternalHookCore* external_hook_core_;
  corvane::SharedMutex command_map_mutex_;
  std::vector<std::shared_ptr<ConnectionWorker>> workers_ PW_GUARDED_BY(workers_mutex_);
  pw::sync::Mutex workers_mutex_;
  pw::sync::ConditionVariable worker_finished_;  // with workers_mutex_; also woken by Stop
  std::atomic<bool> waiting_at_bound_{false};    // the accept thread waits on worker_finished_

  UmiServerOptions options_;
  // Lines of failed connections, one limit per kind.
  corvane::LogRateLimit receive_failed_log_{options_.client_error_log_interval,
                                            options_.client_error_log_lines};
  corvane::LogRateLimit parse_failed_log_{options_.client_error_log_interval,
                                          options_.client_error_log_lines};
  corvane::LogRateLimit peer_refused_log_{options_.client_error_log_interval,
                                          options_.client_error_log_lines};
  pw::sync::Mutex listen_mutex_;  // guards listen_fd_ against Stop from another thread
  pw::sync::Mutex stop_mutex_;
  pw::sync::ConditionVariable stop_changed_;
};

// The daemon's UMI server, built by the composition root on first use; never destroyed.
UmiServer* GetUmiServer();

namespace umi_internal {

// The effective gid of the "Gid:" line and every gid of the "Groups:" line of a
// "/proc/<pid>/status" text.
std::vector<gid_t> ParseProcStatusGroups(std::string_view status);

// The socket file is 0660, owned by the daemon's uid and group; a peer passes when the file would
// let it in: root, the daemon's uid, or the daemon's group among its groups.
bool IsPeerAllowed(uid_t peer_uid, const std::vector<gid_t>& peer_groups, uid_t daemon_uid,
                   gid_t daemon_gid);

// The check above for the peer of a connected unix socket, against this process's identity.
bool IsSocketPeerAllowed(int fd);

}  // namespace umi_internal
