// Internal structures of the in-process binder shared by its source files.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_shell.h>
#include <android/binder_status.h>
#include <sys/types.h>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "android-base/unique_fd.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "wire.h"

namespace binder_sim {
class Process;
}

namespace binder_internal {

struct Transaction;
struct DeathLink;
struct ThreadState;
struct RemoteProxy;

// Guards every list of links, on proxies and on recipients. No callback runs under it.
pw::sync::Mutex& DeathMutex();

}  // namespace binder_internal

struct AIBinder_Class {
  std::string descriptor;
  std::u16string descriptor16;
  AIBinder_Class_onCreate on_create = nullptr;
  AIBinder_Class_onDestroy on_destroy = nullptr;
  AIBinder_Class_onTransact on_transact = nullptr;
  std::atomic<AIBinder_onDump> on_dump{nullptr};
  std::atomic<AIBinder_handleShellCommand> on_shell_command{nullptr};
  std::atomic<bool> write_header{true};
  pw::sync::Mutex names_mutex;
  // Every table ever set is kept, so names handed out stay valid.
  std::deque<std::vector<std::string>> name_tables PW_GUARDED_BY(names_mutex);
};

struct AIBinder {
  // kProxy: an object of another simulated process; kRemote: an object of another real process.
  enum class Kind { kLocal, kProxy, kRemote };
  explicit AIBinder(Kind k) : kind(k) {}

  const Kind kind;
  std::atomic<int32_t> strong{1};
  // Strong references count as weak ones too; the memory goes with the last weak reference.
  std::atomic<int32_t> weak{1};

  // Local objects.
  const AIBinder_Class* local_class = nullptr;
  void* user_data = nullptr;
  std::weak_ptr<binder_sim::Process> owner;
  binder_sim::Process* owner_id = nullptr;  // identity only, never dereferenced
  std::atomic<int> stability{0};

  // Proxies.
  AIBinder* node = nullptr;  // the local object behind the proxy, a strong reference
  std::weak_ptr<binder_sim::Process> holder;
  std::atomic<const AIBinder_Class*> proxy_class{nullptr};
  pw::sync::Mutex class_mutex;
  std::vector<binder_internal::DeathLink*> links PW_GUARDED_BY(binder_internal::DeathMutex());
  bool obituary_sent PW_GUARDED_BY(binder_internal::DeathMutex()) = false;

  // Remote proxies.
  std::shared_ptr<binder_internal::RemoteProxy> remote;
};

struct AIBinder_Weak {
  AIBinder* binder;
};

struct AIBinder_DeathRecipient {
  AIBinder_DeathRecipient_onBinderDied on_died = nullptr;
  std::atomic<AIBinder_DeathRecipient_onBinderUnlinked> on_unlinked{nullptr};
  std::vector<binder_internal::DeathLink*> links PW_GUARDED_BY(binder_internal::DeathMutex());
};

struct AParcel {
  AParcel() = default;
  ~AParcel();
  AParcel(const AParcel&) = delete;
  AParcel& operator=(const AParcel&) = delete;

  std::vector<uint8_t> data;
  // Reads go through const parcels and still move the position.
  mutable size_t pos = 0;
  // Binder objects by their offset in data, each a strong reference.
  std::map<size_t, AIBinder*> objects;
  // The binder a transaction parcel was made for (a strong reference), or null.
  AIBinder* binder = nullptr;
};

struct AStatus {
  binder_exception_t exception = EX_NONE;
  int32_t error_code = 0;  // service-specific error or transaction error
  std::string message;
};

namespace binder_internal {

// Reference counts.
void IncStrong(AIBinder* binder);
void DecStrong(AIBinder* binder);
void IncWeak(AIBinder* binder);
void DecWeak(AIBinder* binder);
// Takes a strong reference unless the last one has already gone; the caller holds a weak one.
bool AttemptIncStrong(AIBinder* binder);

// The local object behind a binder (the binder itself when it is local), or null for a proxy of
// an object in another real process.
inline AIBinder* NodeOf(AIBinder* binder) {
  return binder->kind == AIBinder::Kind::kLocal ? binder : binder->node;
}
inline const AIBinder* NodeOf(const AIBinder* binder) {
  return binder->kind == AIBinder::Kind::kLocal ? binder : binder->node;
}
// Whether the object behind the binder lives: its process, simulated or real, has not died.
bool BinderAlive(const AIBinder* binder);
bool NodeAlive(const AIBinder* node);

// Parcels.
std::unique_ptr<AParcel> NewParcel(AIBinder* bound_binder);
// A copy of the parcel as the process sees it: every binder becomes that process's view of it.
std::unique_ptr<AParcel> TranslateParcel(const AParcel& parcel, binder_sim::Process& process);
binder_status_t WriteString16(AParcel* parcel, const char16_t* data, size_t length);
// Reads a UTF-16 string; *is_null for a null string. The position is restored on error.
binder_status_t ReadString16(const AParcel* parcel, std::u16string* out, bool* is_null);
void WriteInterfaceToken(AParcel* parcel, const AIBinder_Class& clazz);
bool CheckInterfaceToken(const AParcel* parcel, const AIBinder_Class& clazz);

// UTF conversions. Lone surrogates pass both ways in the 3-byte form, so strings round-trip.
bool Utf8ToUtf16(const char* data, size_t length, std::u16string* out);
std::string Utf16ToUtf8(const char16_t* data, size_t length);

// A call that runs on the owner's side instead of the class's dispatcher (dump, shell command).
using SpecialCall = std::function<binder_status_t(AIBinder* node)>;

uint64_t NextThreadToken();

struct ThreadState {
  // Names this thread to other real processes, so calls back into it can be routed to it.
  const uint64_t token = NextThreadToken();
  binder_sim::Process* process = nullptr;  // null: the host process
  binder_sim::Process* worker_of = nullptr;
  struct Frame {
    pid_t pid;
    uid_t uid;
    std::shared_ptr<Transaction> transaction;
  };
  std::vector<Frame> frames;
  pw::sync::Mutex mutex;
  int waiting PW_GUARDED_BY(mutex) = 0;  // nesting depth of two-way calls this thread waits on
  // Two-way calls to other real processes this thread has sent; a call back may come before the
  // thread starts waiting.
  int remote_calls PW_GUARDED_BY(mutex) = 0;
  pw::sync::ConditionVariable cv;
  // Calls routed to this thread while it waits for a reply in the same chain of calls.
  std::deque<std::shared_ptr<Transaction>> nested PW_GUARDED_BY(mutex);
  // Wakes the thread while it waits on a socket rather than on cv; made on first such wait.
  android::base::unique_fd wake PW_GUARDED_BY(mutex);

  // Hands a routed call to this thread and wakes it, however it waits.
  void PushNested(std::shared_ptr<Transaction> transaction) PW_EXCLUSIVE_LOCKS_REQUIRED(mutex);
};

std::shared_ptr<ThreadState>& Self();

struct ChainEntry {
  std::shared_ptr<ThreadState> thread;
  binder_sim::Process* process;  // identity only
  std::weak_ptr<Transaction> waiting_on;
};

struct Transaction {
  ~Transaction();

  AIBinder* node = nullptr;  // strong reference
  transaction_code_t code = 0;
  binder_flags_t flags = 0;
  bool oneway = false;
  std::unique_ptr<AParcel> data;
  SpecialCall special;
  pid_t calling_pid = 0;
  uid_t calling_uid = 0;
  // Two-way calls only: the waiting caller and every thread waiting upstream of it.
  std::shared_ptr<ThreadState> caller;
  std::vector<ChainEntry> chain;
  // Calls from another real process: where the outcome goes, and the chain of waiting threads.
  std::function<void(binder_status_t, std::unique_ptr<AParcel>)> remote_reply;
  std::atomic<bool> replied{false};
  std::vector<binder_wire::ChainEntry> remote_chain;
  // The outcome, handed to the caller under its lock.
  bool done PW_GUARDED_BY(caller->mutex) = false;
  binder_status_t status PW_GUARDED_BY(caller->mutex) = STATUS_OK;
  std::unique_ptr<AParcel> reply PW_GUARDED_BY(caller->mutex);

  // The thread whose lock the caller holds is this call's caller, so that lock guards the outcome.
  void AssertCallerIs(const ThreadState& locked) const PW_ASSERT_EXCLUSIVE_LOCK(caller->mutex) {
    assert(caller.get() == &locked);
    (void)locked;
  }
};

// Sends a transaction (or a special call when special is set) to the binder's owner and, for a
// two-way call, waits for the reply, which is returned as the calling process sees it.
binder_status_t Transact(AIBinder* binder, transaction_code_t code, std::unique_ptr<AParcel> data,
                         std::unique_ptr<AParcel>* reply, binder_flags_t flags,
                         SpecialCall special);

// Runs a call on the object's owner on this thread and hands the outcome on.
void Execute(const std::shared_ptr<Transaction>& transaction);
// Waits for a two-way call, serving calls routed to this thread meanwhile; returns its status
// and moves its reply out.
binder_status_t Wait(const std::shared_ptr<ThreadState>& self,
                     const std::shared_ptr<Transaction>& call, std::unique_ptr<AParcel>* reply);
// Hands the outcome of a two-way call to its caller; later outcomes are dropped.
void Complete(const std::shared_ptr<Transaction>& transaction, binder_status_t status,
              std::unique_ptr<AParcel> reply);

// Runs a transaction on the owner's side: checks and skips the interface token, then calls the
// class's dispatcher.
binder_status_t Dispatch(AIBinder* node, transaction_code_t code, const AParcel* in, AParcel* out);

// Processes.
std::vector<std::shared_ptr<binder_sim::Process>> LiveProcesses();
binder_sim::Process& CurrentProcessRef();
binder_sim::Process& HostProcessRef();
// A new strong reference to the binder as the process sees it: its own object, or its proxy.
AIBinder* ViewFor(binder_sim::Process& process, AIBinder* binder);
// Called when a proxy's last strong reference goes.
void ForgetProxy(AIBinder* proxy);

// Death links.
void ReleaseProxyLinks(AIBinder* proxy) PW_LOCKS_EXCLUDED(DeathMutex());
void DeliverDeath(binder_sim::Process* dying) PW_LOCKS_EXCLUDED(DeathMutex());
// Fires the death links of the proxies and drops the strong references given with them.
void DeliverProxyDeaths(const std::vector<AIBinder*>& proxies) PW_LOCKS_EXCLUDED(DeathMutex());

// Service manager.
void DropServicesOf(binder_sim::Process* dying);

}  // namespace binder_internal

namespace binder_sim {

class Process : public std::enable_shared_from_this<Process> {
 public:
  Process(pid_t pid, uid_t uid, bool host);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  const pid_t pid;
  const uid_t uid;
  const bool host;
  std::atomic<bool> alive{true};

  binder_status_t EnqueueTwoWay(std::shared_ptr<binder_internal::Transaction> transaction)
      PW_LOCKS_EXCLUDED(mutex_);
  binder_status_t EnqueueOneWay(std::shared_ptr<binder_internal::Transaction> transaction)
      PW_LOCKS_EXCLUDED(mutex_);
  // Bookkeeping of calls running in this process; false once it is dead.
  bool BeginCall(const std::shared_ptr<binder_internal::Transaction>& transaction)
      PW_LOCKS_EXCLUDED(mutex_);
  void EndCall(const std::shared_ptr<binder_internal::Transaction>& transaction)
      PW_LOCKS_EXCLUDED(mutex_);
  // A one-way call on the object has finished: the next one queued on it may run.
  void OneWayDone(AIBinder* node) PW_LOCKS_EXCLUDED(mutex_);
  // A thread outside the pool may run an incoming call itself when the pool could take one more
  // call now; the calls running at once stay within what the pool allows.
  bool TakeSlot() PW_LOCKS_EXCLUDED(mutex_);
  void ReturnSlot() PW_LOCKS_EXCLUDED(mutex_);

  void StartThreadPool() PW_LOCKS_EXCLUDED(mutex_);
  void SetMaxThreads(uint32_t count) PW_LOCKS_EXCLUDED(mutex_);
  void JoinThreadPool() PW_LOCKS_EXCLUDED(mutex_);
  // Marks the process dead, fails what waits on it, drops its services, delivers death notices
  // and waits for its pool threads.
  void Die() PW_LOCKS_EXCLUDED(mutex_);

  AIBinder* ProxyFor(AIBinder* node) PW_LOCKS_EXCLUDED(mutex_);
  void RemoveProxy(AIBinder* proxy) PW_LOCKS_EXCLUDED(mutex_);
  // New strong references to this process's proxies of objects owned by owner.
  std::vector<AIBinder*> ProxiesOf(const Process* owner) PW_LOCKS_EXCLUDED(mutex_);
  size_t ProxyCount() PW_LOCKS_EXCLUDED(mutex_);

 private:
  void WorkerLoop();
  void SpawnLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void MaybeSpawnLocked() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Threads the library may make: the maximum plus the one startThreadPool starts.
  int PoolThreadsLocked() const PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // How many calls may run at once: the pool's threads and the threads that joined it.
  int CapacityLocked() const PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable work_cv_;
  pw::sync::ConditionVariable exit_cv_;
  std::deque<std::shared_ptr<binder_internal::Transaction>> queue_ PW_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<binder_internal::Transaction>> active_ PW_GUARDED_BY(mutex_);
  bool pool_started_ PW_GUARDED_BY(mutex_) = false;
  uint32_t max_threads_ PW_GUARDED_BY(mutex_) = 15;
  int spawned_ PW_GUARDED_BY(mutex_) = 0;  // pool threads made by the library
  int threads_ PW_GUARDED_BY(mutex_) = 0;  // threads serving the pool, joined ones included
  int busy_ PW_GUARDED_BY(mutex_) = 0;     // calls running on pool threads or in taken slots
  int idle_ PW_GUARDED_BY(mutex_) = 0;
  bool died_ PW_GUARDED_BY(mutex_) = false;
  // Object -> proxy (weak reference).
  std::unordered_map<const AIBinder*, AIBinder*> proxies_ PW_GUARDED_BY(mutex_);
  // One-way calls per object: at most one runs at a time, the rest wait in order.
  struct AsyncState {
    std::deque<std::shared_ptr<binder_internal::Transaction>> pending;
  };
  std::unordered_map<const AIBinder*, AsyncState> async_ PW_GUARDED_BY(mutex_);
};

}  // namespace binder_sim
