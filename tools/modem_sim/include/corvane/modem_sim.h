#pragma once

#include <android-base/unique_fd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/thread_owner.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

// The simulated modem: plays the modem's side of the device nodes under CORVANE_ROOT. Each node is
// a listening Unix SOCK_SEQPACKET socket (one message per read and per write, as the driver's
// character devices deliver them). The boot node sends the raw boot state to every connection on
// connect and on each change.
namespace corvane::modem_sim {

// Raw boot-driver states.
inline constexpr int32_t kOffline = 0;
inline constexpr int32_t kSilentReset = 1;
inline constexpr int32_t kCrashExit = 2;
inline constexpr int32_t kBooting = 3;
inline constexpr int32_t kOnline = 4;

inline constexpr std::string_view kLegacyNode = "/dev/oem_ipc1";
inline constexpr std::string_view kRpcNode = "/dev/oem_ipc3";
inline constexpr std::string_view kTestNode = "/dev/oem_test";
inline constexpr std::string_view kBootNode = "/dev/umts_boot0";

std::string_view BootStateName(int32_t state);

// Sends one frame back on the connection a frame came from; false when it could not be sent.
using Reply = std::function<bool(std::string_view frame)>;
// Runs on the simulator's thread for every frame the daemon writes to an IPC node. This is where
// the modem's peers (protocol endpoints) plug in.
using FrameHandler = std::function<void(std::string_view frame, const Reply& reply)>;

struct ModemSimOptions {
  std::vector<std::string> ipc_nodes = {std::string(kLegacyNode), std::string(kRpcNode),
                                        std::string(kTestNode)};
  std::string boot_node = std::string(kBootNode);
  int32_t initial_state = kOffline;
  // Receives one line per event (connections, state changes, node changes; frames when verbose).
  std::function<void(std::string_view)> log;
  bool log_frames = false;
};

class ModemSim {
 public:
  explicit ModemSim(ModemSimOptions options = {});
  ~ModemSim();
  ModemSim(const ModemSim&) = delete;
  ModemSim& operator=(const ModemSim&) = delete;

  // Creates every node under the current CORVANE_ROOT and starts serving them.
  bool Start(std::string* error = nullptr) PW_LOCKS_EXCLUDED(tasks_mutex_, mutex_);
  // Closes every connection and removes the nodes.
  void Stop() PW_LOCKS_EXCLUDED(tasks_mutex_, mutex_);

  // Reports a new raw boot state to every boot-node connection.
  void SetBootState(int32_t state) PW_LOCKS_EXCLUDED(tasks_mutex_, mutex_);
  int32_t boot_state() const PW_LOCKS_EXCLUDED(mutex_);

  // Drops the IPC nodes (connections and sockets), as the driver does when it resets its
  // channels; the boot node too when asked. ReopenNodes creates whatever is closed again.
  void CloseNodes(bool boot_node_too = false) PW_LOCKS_EXCLUDED(tasks_mutex_, mutex_);
  bool ReopenNodes(std::string* error = nullptr) PW_LOCKS_EXCLUDED(tasks_mutex_);

  // Sends one frame to the newest connection on an IPC node.
  bool SendFrame(std::string_view node, std::string_view frame) PW_LOCKS_EXCLUDED(tasks_mutex_);
  // Replaces the node's frame handler; an empty handler only records.
  void SetFrameHandler(std::string_view node, FrameHandler handler) PW_LOCKS_EXCLUDED(mutex_);
  // Sends every received frame straight back (nodes without a handler of their own).
  void SetEcho(bool echo) PW_LOCKS_EXCLUDED(mutex_);

  // Frames received on a node, in order.
  std::vector<std::string> Frames(std::string_view node) const PW_LOCKS_EXCLUDED(mutex_);
  bool WaitForFrames(std::string_view node, size_t count, std::chrono::milliseconds timeout) const
      PW_LOCKS_EXCLUDED(mutex_);
  // Connections accepted on a node since Start (the boot node included).
  int ConnectionCount(std::string_view node) const PW_LOCKS_EXCLUDED(mutex_);
  bool WaitForConnections(std::string_view node, int count, std::chrono::milliseconds timeout) const
      PW_LOCKS_EXCLUDED(mutex_);
  // Connections currently open on a node.
  int OpenConnections(std::string_view node) const PW_LOCKS_EXCLUDED(mutex_);

 private:
  struct Node;
  struct Traffic;  // what a node received and how it answers, one per node
  struct Connection {
    android::base::unique_fd fd;
    Node* node;
  };

  void Loop();
  // Runs `task` on the simulator's thread (inline when it is not running) and waits for it.
  void Call(const std::function<void()>& task);
  bool OnSimThread() const { return running_ && std::this_thread::get_id() == thread_.get_id(); }
  bool OpenNode(Node& node, std::string* error);
  void CloseNode(Node& node);
  void Accept(Node& node);
  void ReadFrom(Connection& connection);
  void SendState(int fd);
  void Log(const std::string& line) const;
  Node* Find(std::string_view node) const;

  ModemSimOptions options_;
  std::vector<std::unique_ptr<Node>> nodes_;
  // Held by the simulator's thread while it runs, else by the caller that starts, stops or runs a
  // task inline.
  corvane::ThreadOwner sim_thread_{"modem simulator thread"};
  std::vector<Connection> connections_ PW_GUARDED_BY(sim_thread_);
  std::vector<char> buffer_;
  android::base::unique_fd wake_fd_;
  std::thread thread_;
  bool running_ = false;  // written only while the thread is not running

  pw::sync::Mutex tasks_mutex_;
  std::vector<std::function<void()>> tasks_ PW_GUARDED_BY(tasks_mutex_);
  bool stopping_ PW_GUARDED_BY(tasks_mutex_) = false;

  mutable pw::sync::Mutex mutex_;  // guards the recorded state below and the handlers
  mutable pw::sync::ConditionVariable changed_;
  int32_t boot_state_ PW_GUARDED_BY(mutex_);
  bool echo_ PW_GUARDED_BY(mutex_) = false;
  std::vector<Traffic> traffic_ PW_GUARDED_BY(mutex_);  // by Node::index
};

// A scripted step of the simulated modem, from text such as "booting", "wait:300" or
// "close-nodes". Steps: offline, silent-reset, crash (crash exit), booting, online, state:<raw>,
// wait:<ms>, close-nodes, close-all-nodes (boot node too), reopen-nodes, echo:on, echo:off.
struct Step {
  enum class Kind {
    kState,
    kWait,
    kCloseNodes,
    kCloseAllNodes,
    kReopenNodes,
    kEcho,
    kGarbage,
    kFlood
  };
  Kind kind;
  int64_t value = 0;
};

// Parses steps separated by commas or white space. Empty optional (with `error`) on a bad step.
std::optional<std::vector<Step>> ParseScript(std::string_view text, std::string* error = nullptr);
// Runs one step; false when it failed (a node that could not be reopened). A step that has
// something to tell (a flood: how many frames went out) puts it in `report`.
bool RunStep(ModemSim& sim, const Step& step, std::string* report = nullptr);

// The frame of a flood: no legacy envelope and no pw_rpc packet parses it (a key that never ends).
inline constexpr std::string_view kUndecodableFrame =
    "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";

}  // namespace corvane::modem_sim
