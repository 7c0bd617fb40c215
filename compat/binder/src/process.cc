/*
 * Simulates binder processes inside one real process. A registry holds weak handles to every
 * simulated process, plus a host process that is created on first use and never dies. A call on an
 * object of the calling thread's own process runs inline. A call to another process is queued on
 * the owner and run by its pool or joined threads through Execute. A two-way caller blocks in
 * Wait, and while it waits it runs calls routed back to it along the call chain, so recursive
 * calls between processes do not need a second thread. The thread-local ThreadState records the
 * current process and a stack of frames, which give the calling pid and uid. Die fails queued and
 * running two-way calls, then waits for its worker threads to leave.
 */
#include <android/binder_ibinder.h>
#include <android/binder_process.h>
#include <binder_sim/process.h>
#include <corvane/thread_start.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "internal.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"
#include "transport.h"
#include "transport/connection.h"

using binder_sim::Process;

namespace binder_internal {
namespace {

// The mutex sits in NoDestructor, so it is never destroyed and stays usable while other statics
// are torn down.
pw::sync::Mutex& RegistryMutex() {
  static pw::NoDestructor<pw::sync::Mutex> mutex;
  return *mutex;
}

// Holding weak_ptrs means registration never keeps a process alive.
std::vector<std::weak_ptr<Process>>& Registry() PW_EXCLUSIVE_LOCKS_REQUIRED(RegistryMutex()) {
  static pw::NoDestructor<std::vector<std::weak_ptr<Process>>> registry;
  return *registry;
}

// Expired entries are pruned on each registration, so the vector only holds processes registered
// since the last prune.
void Register(const std::shared_ptr<Process>& process) {
  std::lock_guard lock(RegistryMutex());
  auto& registry = Registry();
  registry.erase(std::remove_if(registry.begin(), registry.end(),
                                [](const std::weak_ptr<Process>& p) { return p.expired(); }),
                 registry.end());
  registry.push_back(process);
}

// Static initialization builds and registers the host once, with the real pid and uid. The
// shared_ptr lives in NoDestructor, so the host is never released.
std::shared_ptr<Process>& Host() {
  static auto* host = [] {
    static pw::NoDestructor<std::shared_ptr<Process>> process(
        std::make_shared<Process>(getpid(), getuid(), true));
    Register(*process);
    return process.get();
  }();
  return *host;
}

}  // namespace

// The first completion wins on both paths. For a remote reply, the exchange drops later calls.
// Locally, the done flag drops them. A late reply is moved into dropped, which is declared before
// the lock, so it is destroyed after the caller's mutex is released.
void Complete(const std::shared_ptr<Transaction>& transaction, binder_status_t status,
              std::unique_ptr<AParcel> reply) {
  if (transaction->remote_reply) {
    if (!transaction->replied.exchange(true)) transaction->remote_reply(status, std::move(reply));
    return;
  }
  std::unique_ptr<AParcel> dropped;
  std::lock_guard lock(transaction->caller->mutex);
  if (transaction->done) {
    dropped = std::move(reply);
    return;
  }
  transaction->done = true;
  transaction->status = status;
  transaction->reply = std::move(reply);
  transaction->caller->cv.notify_all();
}

// The caller holds this thread's mutex. The cv wakes the thread if it is in Wait, and the
// descriptor wakes it if it blocks elsewhere.
void ThreadState::PushNested(std::shared_ptr<Transaction> transaction) {
  nested.push_back(std::move(transaction));
  cv.notify_all();
  if (wake.get() >= 0) {
    uint64_t one = 1;
    // A full counter already wakes the thread.
    [[maybe_unused]] ssize_t ignored = write(wake.get(), &one, sizeof(one));
  }
}

// If the owner is gone or already dead, a two-way caller gets STATUS_DEAD_OBJECT and a one-way
// call is dropped without an answer.
void Execute(const std::shared_ptr<Transaction>& transaction) {
  std::shared_ptr<Process> owner = transaction->node->owner.lock();
  if (owner == nullptr || !owner->BeginCall(transaction)) {
    if (!transaction->oneway) Complete(transaction, STATUS_DEAD_OBJECT, nullptr);
    return;
  }
  std::shared_ptr<ThreadState> self = Self();
  // The thread takes the owner's identity and pushes a frame for the caller, so
  // AIBinder_getCalling* report the caller during the call. Both are restored afterwards, which
  // lets Execute nest inside Wait.
  Process* previous = self->process;
  self->process = owner.get();
  self->frames.push_back({transaction->calling_pid, transaction->calling_uid, transaction});
  std::unique_ptr<AParcel> reply = NewParcel(nullptr);
  binder_status_t status = transaction->special ? transaction->special(transaction->node)
                                                : Dispatch(transaction->node, transaction->code,
                                                           transaction->data.get(), reply.get());
  self->frames.pop_back();
  self->process = previous;
  // Once off active_, the call is no longer failed by a later Die.
  owner->EndCall(transaction);
  // The request and the object go now, before the caller sees the reply, as buffers do on a
  // device.
  transaction->data.reset();
  // Clearing node stops ~Transaction from dropping the same strong reference a second time.
  AIBinder* node = std::exchange(transaction->node, nullptr);
  // Releases the next one-way call parked for this node, so one-way calls to a node run one at a
  // time and in order.
  if (transaction->oneway) owner->OneWayDone(node);
  DecStrong(node);
  if (!transaction->oneway) {
    // Rewinds so the caller reads the reply from its start.
    reply->pos = 0;
    Complete(transaction, status, status == STATUS_OK ? std::move(reply) : nullptr);
  }
}

// waiting counts the Waits stacked on this thread, since a nested call run here can make its own
// call and Wait again.
binder_status_t Wait(const std::shared_ptr<ThreadState>& self,
                     const std::shared_ptr<Transaction>& call, std::unique_ptr<AParcel>* reply) {
  std::unique_lock lock(self->mutex);
  ++self->waiting;
  for (;;) {
    call->AssertCallerIs(*self);
    if (call->done) break;
    if (!self->nested.empty()) {
      std::shared_ptr<Transaction> nested = std::move(self->nested.front());
      self->nested.pop_front();
      // The lock is released because the nested call may itself Transact and Wait on this same
      // thread state.
      lock.unlock();
      Execute(nested);
      nested.reset();
      lock.lock();
      continue;
    }
    self->cv.wait(lock);
  }
  const binder_status_t status = call->status;
  *reply = std::move(call->reply);
  // Only the outermost Wait clears leftover nested calls.
  if (--self->waiting > 0) return status;
  // Only a call whose chain was cut by a death can be left here; its caller is gone too.
  std::deque<std::shared_ptr<Transaction>> stranded;
  stranded.swap(self->nested);
  // Complete locks each caller's mutex, so it runs after this thread's mutex is released.
  lock.unlock();
  for (auto& transaction : stranded) Complete(transaction, STATUS_DEAD_OBJECT, nullptr);
  return status;
}

namespace {

// A thread of the target process that waits upstream in the chain of calls this thread serves.
bool RouteToWaitingThread(const std::shared_ptr<ThreadState>& self, const Process* target,
                          const std::shared_ptr<Transaction>& transaction) {
  // Example: thread T of A calls B, and B's worker then calls back into A. The parent's chain
  // holds {T, A, call}, T still waits on call, so the new call goes to T's nested queue instead of
  // a pool thread of A. Any failed check falls back to the owner's queue.
  if (self->frames.empty()) return false;
  const std::shared_ptr<Transaction>& parent = self->frames.back().transaction;
  if (parent == nullptr || parent->oneway) return false;
  for (auto it = parent->chain.rbegin(); it != parent->chain.rend(); ++it) {
    if (it->process != target) continue;
    std::shared_ptr<Transaction> waited = it->waiting_on.lock();
    if (waited == nullptr) return false;
    ThreadState& thread = *it->thread;
    std::lock_guard lock(thread.mutex);
    waited->AssertCallerIs(thread);
    if (waited->done) return false;
    thread.PushNested(transaction);
    return true;
  }
  return false;
}

}  // namespace

// The first token is 1, because fetch_add returns the value before the increment.
uint64_t NextThreadToken() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

std::shared_ptr<ThreadState>& Self() {
  // Shared ownership lets transactions and call chains refer to this thread's state.
  thread_local std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
  return state;
}

std::vector<std::shared_ptr<Process>> LiveProcesses() {
  // Touching Host() first makes sure the host is registered before the list is read.
  Host();
  std::vector<std::shared_ptr<Process>> live;
  std::lock_guard lock(RegistryMutex());
  for (const auto& weak : Registry()) {
    if (auto process = weak.lock()) live.push_back(std::move(process));
  }
  return live;
}

Process& HostProcessRef() { return *Host(); }

// A process set by ScopedProcess, WorkerLoop or Execute wins; otherwise the thread counts as the
// host.
Process& CurrentProcessRef() {
  Process* process = Self()->process;
  return process != nullptr ? *process : HostProcessRef();
}

// Every branch returns a new strong reference that the caller owns: a remote binder as it is, the
// process's own node, or its per-process proxy.
AIBinder* ViewFor(Process& process, AIBinder* binder) {
  AIBinder* node = NodeOf(binder);
  if (node == nullptr) {
    // A proxy of a real process's object is the same in every simulated process.
    IncStrong(binder);
    return binder;
  }
  if (node->owner_id == &process) {
    IncStrong(node);
    return node;
  }
  return process.ProxyFor(node);
}

void ForgetProxy(AIBinder* proxy) {
  if (std::shared_ptr<Process> holder = proxy->holder.lock()) holder->RemoveProxy(proxy);
}

// A node is alive only while its owner still exists and has not died.
bool NodeAlive(const AIBinder* node) {
  std::shared_ptr<Process> owner = node->owner.lock();
  return owner != nullptr && owner->alive.load();
}

bool BinderAlive(const AIBinder* binder) {
  if (binder->kind == AIBinder::Kind::kRemote) return RemoteAlive(binder);
  return NodeAlive(NodeOf(binder));
}

// The node is still set only if Execute never ran this transaction to the end.
Transaction::~Transaction() {
  if (node != nullptr) DecStrong(node);
}

// Codes outside the user range are refused before the class sees them. The input is rewound and,
// when the class writes headers, its interface token is checked.
binder_status_t Dispatch(AIBinder* node, transaction_code_t code, const AParcel* in, AParcel* out) {
  const AIBinder_Class& clazz = *node->local_class;
  if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION) {
    return STATUS_UNKNOWN_TRANSACTION;
  }
  in->pos = 0;
  if (clazz.write_header.load() && !CheckInterfaceToken(in, clazz)) return STATUS_BAD_TYPE;
  return clazz.on_transact(node, code, in, out);
}

binder_status_t Transact(AIBinder* binder, transaction_code_t code, std::unique_ptr<AParcel> data,
                         std::unique_ptr<AParcel>* reply, binder_flags_t flags,
                         SpecialCall special) {
  // Three routes follow: a remote binder, an object of the current process run inline, or a queued
  // call to another simulated process.
  if (binder->kind == AIBinder::Kind::kRemote) {
    // Dump and shell commands would need descriptors passed along; only transactions travel.
    if (special) return STATUS_INVALID_OPERATION;
    return RemoteTransact(binder, code, std::move(data), reply, flags);
  }
  AIBinder* node = NodeOf(binder);
  std::shared_ptr<Process> owner = node->owner.lock();
  if (owner == nullptr || !owner->alive.load()) return STATUS_DEAD_OBJECT;
  Process& me = CurrentProcessRef();

  // No frame is pushed here, so the calling identity stays that of the outer caller. A reply is
  // returned only on STATUS_OK.
  if (owner.get() == &me) {
    // A call on an object of this process runs right here, one-way or not, with the calling
    // identity left as it is.
    std::unique_ptr<AParcel> out = NewParcel(binder);
    binder_status_t status = special ? special(node) : Dispatch(node, code, data.get(), out.get());
    if (status != STATUS_OK) return status;
    out->pos = 0;
    *reply = std::move(out);
    return STATUS_OK;
  }

  auto transaction = std::make_shared<Transaction>();
  // This strong reference is released by Execute, or by ~Transaction if the call never runs.
  IncStrong(node);
  transaction->node = node;
  transaction->code = code;
  transaction->flags = flags;
  // Special calls always wait for a result, even when FLAG_ONEWAY is set.
  transaction->oneway = (flags & FLAG_ONEWAY) != 0 && !special;
  // The request is rewritten into the owner's view of its objects, and the caller's parcel is
  // dropped.
  transaction->data = TranslateParcel(*data, *owner);
  data.reset();
  transaction->special = std::move(special);
  transaction->calling_pid = me.pid;
  transaction->calling_uid = me.uid;

  if (transaction->oneway) {
    binder_status_t status = owner->EnqueueOneWay(std::move(transaction));
    if (status != STATUS_OK) return status;
    *reply = NewParcel(binder);
    return STATUS_OK;
  }

  const std::shared_ptr<ThreadState>& self = Self();
  transaction->caller = self;
  // A call made while serving a two-way call inherits that call's chain. A one-way parent has no
  // waiting caller to route back to.
  if (!self->frames.empty()) {
    const std::shared_ptr<Transaction>& parent = self->frames.back().transaction;
    if (parent != nullptr && !parent->oneway) transaction->chain = parent->chain;
  }
  // Adding this thread lets a downstream callee route calls back into it.
  transaction->chain.push_back({self, &me, transaction});
  if (!RouteToWaitingThread(self, owner.get(), transaction)) {
    binder_status_t status = owner->EnqueueTwoWay(transaction);
    if (status != STATUS_OK) return status;
  }
  // The wait holds no reference to the owner.
  owner.reset();
  std::unique_ptr<AParcel> answer;
  binder_status_t status = Wait(self, transaction, &answer);
  if (status != STATUS_OK) return status;
  // The reply is translated back into this process's view and tagged with the target, which gets a
  // new strong reference.
  std::unique_ptr<AParcel> out = TranslateParcel(*answer, me);
  answer.reset();
  IncStrong(binder);
  out->binder = binder;
  *reply = std::move(out);
  return STATUS_OK;
}

}  // namespace binder_internal

namespace binder_sim {

using binder_internal::AttemptIncStrong;
using binder_internal::DecWeak;
using binder_internal::IncStrong;
using binder_internal::IncWeak;
using binder_internal::Self;
using binder_internal::Transaction;

Process::Process(pid_t p, uid_t u, bool is_host) : pid(p), uid(u), host(is_host) {}

// Die does nothing for the host. The proxy table then drops its weak reference on each proxy.
Process::~Process() {
  Die();
  for (auto& [node, proxy] : proxies_) DecWeak(proxy);
}

binder_status_t Process::EnqueueTwoWay(std::shared_ptr<Transaction> transaction) {
  std::lock_guard lock(mutex_);
  if (died_) return STATUS_DEAD_OBJECT;
  queue_.push_back(std::move(transaction));
  MaybeSpawnLocked();
  work_cv_.notify_one();
  return STATUS_OK;
}

binder_status_t Process::EnqueueOneWay(std::shared_ptr<Transaction> transaction) {
  std::lock_guard lock(mutex_);
  if (died_) return STATUS_DEAD_OBJECT;
  // An entry in async_ marks the node as having a one-way call in flight. Later calls park in
  // pending until OneWayDone.
  auto [it, first] = async_.try_emplace(transaction->node);
  if (!first) {
    it->second.pending.push_back(std::move(transaction));
    return STATUS_OK;
  }
  queue_.push_back(std::move(transaction));
  MaybeSpawnLocked();
  work_cv_.notify_one();
  return STATUS_OK;
}

// Erases the entry when nothing is pending, so the next one-way call to the node is queued at
// once.
void Process::OneWayDone(AIBinder* node) {
  std::lock_guard lock(mutex_);
  auto it = async_.find(node);
  if (it == async_.end()) return;
  if (it->second.pending.empty()) {
    async_.erase(it);
    return;
  }
  queue_.push_back(std::move(it->second.pending.front()));
  it->second.pending.pop_front();
  MaybeSpawnLocked();
  work_cv_.notify_one();
}

// Example: with max 4 the limit is 5, and with max 0 it is 1. Before startThreadPool it is 0.
int Process::PoolThreadsLocked() const {
  // As on a device, the thread startThreadPool starts is not counted in the maximum.
  return pool_started_ ? static_cast<int>(std::min<uint32_t>(max_threads_, 1024)) + 1 : 0;
}

// threads_ - spawned_ counts threads that joined through JoinThreadPool. Example: max 3 with one
// joined thread gives 4 + 1 = 5.
int Process::CapacityLocked() const { return PoolThreadsLocked() + (threads_ - spawned_); }

// busy_ never passes the capacity here, and a dead process grants no slot.
bool Process::TakeSlot() {
  std::lock_guard lock(mutex_);
  if (died_ || busy_ >= CapacityLocked()) return false;
  ++busy_;
  return true;
}

void Process::ReturnSlot() {
  std::lock_guard lock(mutex_);
  --busy_;
  if (!queue_.empty()) work_cv_.notify_one();
}

// Refusing after death makes Execute report STATUS_DEAD_OBJECT. The active_ list lets Die fail
// calls that are running.
bool Process::BeginCall(const std::shared_ptr<Transaction>& transaction) {
  std::lock_guard lock(mutex_);
  if (died_) return false;
  active_.push_back(transaction);
  return true;
}

void Process::EndCall(const std::shared_ptr<Transaction>& transaction) {
  std::lock_guard lock(mutex_);
  auto it = std::find(active_.begin(), active_.end(), transaction);
  if (it != active_.end()) active_.erase(it);
}

void Process::StartThreadPool() {
  std::lock_guard lock(mutex_);
  // The pool starts once, and never after death.
  if (pool_started_ || died_) return;
  pool_started_ = true;
  SpawnLocked();
}

// The new limit only affects later spawn checks.
void Process::SetMaxThreads(uint32_t count) {
  std::lock_guard lock(mutex_);
  max_threads_ = count;
}

// A joined thread adds capacity without counting as spawned, and it returns only after the process
// dies.
void Process::JoinThreadPool() {
  {
    std::lock_guard lock(mutex_);
    if (died_) return;
    ++threads_;
    ++idle_;
  }
  WorkerLoop();
}

// The counts move only when the thread actually started.
void Process::SpawnLocked() {
  // Detached: Die() waits on exit_cv_ until every pool thread has left WorkerLoop. The new thread
  // needs mutex_, so it sees the counts below.
  if (!corvane::StartDetachedThread(binder_internal::kPoolThread,
                                    [self = shared_from_this()] { self->WorkerLoop(); })) {
    // The call waits in the queue for a pool thread; the next call tries to start one again.
    binder_internal::LogNoThread("a pool thread; the call waits for one");
    return;
  }
  ++spawned_;
  ++threads_;
  ++idle_;
}

void Process::MaybeSpawnLocked() {
  // A thread is added only when none is idle and the pool is below its limit.
  if (pool_started_ && !died_ && idle_ == 0 && spawned_ < PoolThreadsLocked()) {
    SpawnLocked();
  }
}

// The thread's previous process and worker_of are saved and restored, so a joined thread leaves
// the way it came in.
void Process::WorkerLoop() {
  const std::shared_ptr<binder_internal::ThreadState>& self = Self();
  Process* previous = self->process;
  Process* previous_worker_of = self->worker_of;
  self->process = this;
  self->worker_of = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      // Work is taken only while busy_ is below the capacity, so extra calls stay queued.
      return died_ || (!queue_.empty() && busy_ < CapacityLocked());
    });
    if (died_) break;
    std::shared_ptr<Transaction> transaction = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    ++busy_;
    // idle_ just fell, so more queued work may need another thread.
    if (!queue_.empty()) MaybeSpawnLocked();
    lock.unlock();
    binder_internal::Execute(transaction);
    transaction.reset();
    lock.lock();
    ++idle_;
    --busy_;
  }
  // Die waits on exit_cv_ for threads_ to fall.
  --idle_;
  --threads_;
  self->process = previous;
  self->worker_of = previous_worker_of;
  exit_cv_.notify_all();
}

void Process::Die() {
  // The host never dies.
  if (host) return;
  std::vector<std::shared_ptr<Transaction>> failed;
  {
    std::lock_guard lock(mutex_);
    if (died_) return;
    died_ = true;
    alive.store(false);
    // Queued and running calls are both collected. Clearing async_ drops parked one-way calls,
    // which releases their nodes.
    failed.assign(queue_.begin(), queue_.end());
    queue_.clear();
    failed.insert(failed.end(), active_.begin(), active_.end());
    active_.clear();
    async_.clear();
    work_cv_.notify_all();
  }
  for (const auto& transaction : failed) {
    if (!transaction->oneway) binder_internal::Complete(transaction, STATUS_DEAD_OBJECT, nullptr);
  }
  failed.clear();
  binder_internal::DropServicesOf(this);
  binder_internal::DeliverDeath(this);
  std::unique_lock lock(mutex_);
  // When Die runs on one of this process's own workers, that thread cannot leave the loop yet.
  // Example: Die called from one of two workers waits for threads_ <= 1.
  int own = Self()->worker_of == this ? 1 : 0;
  exit_cv_.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return threads_ <= own; });
}

// Returns a strong reference. The table itself keeps only a weak reference.
AIBinder* Process::ProxyFor(AIBinder* node) {
  std::lock_guard lock(mutex_);
  auto it = proxies_.find(node);
  if (it != proxies_.end()) {
    // If the strong count cannot be raised, the proxy is dying, and it is replaced by a new one.
    if (AttemptIncStrong(it->second)) return it->second;
    // Its last strong reference is going; it removes itself only if still listed.
    AIBinder* stale = it->second;
    proxies_.erase(it);
    DecWeak(stale);
  }
  auto* proxy = new AIBinder(AIBinder::Kind::kProxy);
  IncStrong(node);
  proxy->node = node;
  proxy->holder = weak_from_this();
  IncWeak(proxy);  // the table's reference
  proxies_.emplace(node, proxy);
  return proxy;
}

void Process::RemoveProxy(AIBinder* proxy) {
  {
    std::lock_guard lock(mutex_);
    auto it = proxies_.find(proxy->node);
    // The identity check stops a dying proxy from removing a newer proxy for the same node.
    if (it == proxies_.end() || it->second != proxy) return;
    proxies_.erase(it);
  }
  DecWeak(proxy);
}

// Proxies that are already dying are skipped. The caller releases each strong reference it gets.
std::vector<AIBinder*> Process::ProxiesOf(const Process* owner) {
  std::vector<AIBinder*> result;
  std::lock_guard lock(mutex_);
  for (auto& [node, proxy] : proxies_) {
    if (node->owner_id == owner && AttemptIncStrong(proxy)) result.push_back(proxy);
  }
  return result;
}

size_t Process::ProxyCount() {
  std::lock_guard lock(mutex_);
  return proxies_.size();
}

std::shared_ptr<Process> CreateProcess(pid_t pid, uid_t uid) {
  auto process = std::make_shared<Process>(pid, uid, false);
  binder_internal::Register(process);
  return process;
}

std::shared_ptr<Process> HostProcess() { return binder_internal::Host(); }

std::shared_ptr<Process> CurrentProcess() {
  // shared_from_this works because every Process is made with make_shared.
  return binder_internal::CurrentProcessRef().shared_from_this();
}

pid_t Pid(const Process& process) { return process.pid; }
uid_t Uid(const Process& process) { return process.uid; }
bool IsAlive(const Process& process) { return process.alive.load(); }

// The previous process is restored on destruction, so scopes nest in LIFO order.
ScopedProcess::ScopedProcess(std::shared_ptr<Process> process)
    : process_(std::move(process)), previous_(Self()->process) {
  Self()->process = process_.get();
}

ScopedProcess::~ScopedProcess() { Self()->process = previous_; }

void RunAs(const std::shared_ptr<Process>& process, const std::function<void()>& fn) {
  ScopedProcess scope(process);
  fn();
}

void KillProcess(const std::shared_ptr<Process>& process) {
  if (process != nullptr) process->Die();
}

// The const_cast is there because counting locks mutex_.
size_t ProxyCount(const Process& process) { return const_cast<Process&>(process).ProxyCount(); }

}  // namespace binder_sim

extern "C" {

// Inside an Execute frame this is the caller's uid. Otherwise it is the current process's own uid.
uid_t AIBinder_getCallingUid(void) {
  const auto& self = binder_internal::Self();
  if (!self->frames.empty()) return self->frames.back().uid;
  return binder_internal::CurrentProcessRef().uid;
}

pid_t AIBinder_getCallingPid(void) {
  const auto& self = binder_internal::Self();
  if (!self->frames.empty()) return self->frames.back().pid;
  return binder_internal::CurrentProcessRef().pid;
}

bool AIBinder_isHandlingTransaction(void) { return !binder_internal::Self()->frames.empty(); }

void ABinderProcess_startThreadPool(void) {
  binder_internal::CurrentProcessRef().StartThreadPool();
}

// Always returns true. The count applies at the next spawn check.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
  binder_internal::CurrentProcessRef().SetMaxThreads(numThreads);
  return true;
}

// Blocks the calling thread until the current process dies.
void ABinderProcess_joinThreadPool(void) { binder_internal::CurrentProcessRef().JoinThreadPool(); }

}  // extern "C"
