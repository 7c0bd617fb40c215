/*
 * Backs the audio extension tests: text forms of every carried value and status, the status each
 * Mode answers with, and a Recorder that the fakes of one process share to log calls, hand out
 * canned results and handlers, and stall or observe each call. Fakes, default objects and proxies
 * are all built through AUDIO_EXT_TEST_INTERFACES, so every list of eight objects keeps one fixed
 * order. ProcessTest sets up a simulated service process that owns the fakes and a client process
 * that holds their proxies, and takes them down again in TearDown. SendRaw, WriteWords,
 * RemainingWords and ScriptedPeer let a test write or answer transactions word by word.
 */
#include "test_support.h"

#include <android/binder_manager.h>

#include <atomic>
#include <chrono>
#include <sstream>

namespace audio_ext_test {

std::string Describe(bool value) { return value ? "true" : "false"; }
std::string Describe(int8_t value) { return std::to_string(value); }
std::string Describe(int32_t value) { return std::to_string(value); }
std::string Describe(float value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
// Quoted so that an empty string result differs from the empty text that Outcome uses for methods
// without a result.
std::string Describe(const std::string& value) { return "\"" + value + "\""; }
std::string Describe(const CallSession& value) {
  return "{" + Describe(value.value1) + ", " + Describe(value.value2) + ", " +
         Describe(value.value3) + "}";
}
std::string Describe(const NetworkInfo& value) {
  return "{" + Describe(value.value1) + ", " + Describe(value.value2) + "}";
}
std::string Describe(const RuntimeTuning& value) {
  return "{" + Describe(value.value1) + ", " + Describe(value.value2) + "}";
}
// Lists every part of a failed status, so comparing two descriptions compares all of them at once.
std::string Describe(const ndk::ScopedAStatus& status) {
  if (status.isOk()) return "OK";
  return "exception " + std::to_string(status.getExceptionCode()) + ", service-specific " +
         std::to_string(status.getServiceSpecificError()) + ", status " +
         std::to_string(status.getStatus()) + ", \"" + status.getMessage() + "\"";
}

// These names are also the command-line words that the service peer program accepts.
const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kOk:
      return "ok";
    case Mode::kException:
      return "exception";
    case Mode::kServiceSpecific:
      return "service-specific";
    case Mode::kTransportError:
      return "transport error";
  }
  return "?";
}

// Each mode fails in a different layer: an exception, a service-specific error or a transport
// status.
ndk::ScopedAStatus MakeStatus(Mode mode) {
  switch (mode) {
    case Mode::kOk:
      return ndk::ScopedAStatus::ok();
    case Mode::kException:
      return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "not now");
    case Mode::kServiceSpecific:
      return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(42, "busy \xc3\xbc");
    case Mode::kTransportError:
      return ndk::ScopedAStatus::fromStatus(STATUS_PERMISSION_DENIED);
  }
  return ndk::ScopedAStatus::ok();
}

// ---- Recorder -----------------------------------------------------------------------------------

void Recorder::SetMode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

Mode Recorder::mode() {
  std::lock_guard lock(mutex_);
  return mode_;
}

void Recorder::SetHandlers(Handlers handlers) {
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
}

// TearDown calls this as the service process, so the references the recorder holds are released in
// the process that took them.
void Recorder::DropObjects() {
  std::lock_guard lock(mutex_);
  handlers_ = {};
  last_callback_ = nullptr;
}

void Recorder::Hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void Recorder::Release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

// Waiters wake as soon as the call is stored, before the observer runs or a held call parks. The
// observer runs without the lock because it may call back into the recorder, as the service peer's
// observer does with last_callback().
void Recorder::Record(std::string call, std::shared_ptr<IRuntimeTuningCallback> callback) {
  std::unique_lock lock(mutex_);
  calls_.push_back(call);
  if (callback != nullptr) last_callback_ = std::move(callback);
  changed_.notify_all();
  if (observer_) {
    const std::function<void(const std::string&)> observer = observer_;
    lock.unlock();
    observer(call);
    lock.lock();
  }
  // While Hold() is in force, the serving thread stays here until Release(), so a test can keep a
  // call unanswered.
  changed_.wait(lock, [this]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !held_; });
}

std::vector<std::string> Recorder::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool Recorder::WaitForCalls(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(
      lock, std::chrono::seconds(20),
      [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return calls_.size() >= count; });
}

void Recorder::SetObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::shared_ptr<IRuntimeTuningCallback> Recorder::last_callback() {
  std::lock_guard lock(mutex_);
  return last_callback_;
}

// ---- Fakes and processes ------------------------------------------------------------------------

std::vector<ndk::SpAIBinder> Objects::Binders() const {
  std::vector<ndk::SpAIBinder> binders;
// Binders come out in the fixed order, and every member must be set before this is called.
#define AUDIO_EXT_TEST_BINDER(X, member, count) binders.push_back(member->asBinder());
  AUDIO_EXT_TEST_INTERFACES(AUDIO_EXT_TEST_BINDER)
  return binders;
}

Objects MakeFakes(Recorder* recorder) {
  Objects fakes;
// All fakes of a process share one recorder, so Calls() interleaves the calls of all eight
// interfaces in the order they arrived.
#define AUDIO_EXT_TEST_MAKE_FAKE(X, member, count) \
  fakes.member = ndk::SharedRefBase::make<Fake##X>(recorder);
  AUDIO_EXT_TEST_INTERFACES(AUDIO_EXT_TEST_MAKE_FAKE)
  return fakes;
}

Objects MakeDefaults() {
  Objects defaults;
#define AUDIO_EXT_TEST_MAKE_DEFAULT(X, member, count) \
  defaults.member = ndk::SharedRefBase::make<I##X##Default>();
  AUDIO_EXT_TEST_INTERFACES(AUDIO_EXT_TEST_MAKE_DEFAULT)
  return defaults;
}

Objects FromBinders(const std::vector<ndk::SpAIBinder>& binders) {
  Objects objects;
  size_t next = 0;
// Takes the binders in the fixed order; binders.at throws if fewer than eight are given.
#define AUDIO_EXT_TEST_FROM_BINDER(X, member, count) \
  objects.member = I##X::fromBinder(binders.at(next++));
  AUDIO_EXT_TEST_INTERFACES(AUDIO_EXT_TEST_FROM_BINDER)
  return objects;
}

#define AUDIO_EXT_TEST_INFO(X, member, count)               \
  {"I" #X, "vendor.olvane.quarnfield.audio.extension.I" #X, \
   _aidl_vendor_olvane_quarnfield_audio_extension_I##X##_onTransact, count},
const InterfaceInfo kInterfaces[8] = {AUDIO_EXT_TEST_INTERFACES(AUDIO_EXT_TEST_INFO)};

void ProcessTest::SetUp() {
  static std::atomic<pid_t> next_pid{4000};
  service_ = binder_sim::CreateProcess(next_pid++, 1041);
  client_ = binder_sim::CreateProcess(next_pid++, 10123);
  std::vector<ndk::SpAIBinder> binders;
  // The fakes are created as the service process so that their binders belong to it.
  AsService([&] {
    ABinderProcess_startThreadPool();
    fakes_ = MakeFakes(&service_recorder_);
    service_recorder_.SetHandlers({fakes_.dc, fakes_.telephony, fakes_.sensor, fakes_.logger,
                                   fakes_.drennic, fakes_.metrics});
    binders = fakes_.Binders();
  });
  // From here on the test body acts as the client process, and the next call starts the client's
  // thread pool.
  as_client_.emplace(client_);
  ABinderProcess_startThreadPool();
  std::vector<ndk::SpAIBinder> remote;
  for (const ndk::SpAIBinder& binder : binders) remote.push_back(ToClient(binder));
  proxies_ = FromBinders(remote);
  // The service-side references are dropped as the service, leaving only the client's proxies and
  // the service's own objects.
  AsService([&] { binders.clear(); });
}

// The client side goes first. Releasing the recorder before the service is killed lets any call
// parked by Hold() return, and the fakes are dropped last, as the service process.
void ProcessTest::TearDown() {
  proxies_ = {};
  as_client_.reset();
  binder_sim::KillProcess(client_);
  service_recorder_.Release();
  binder_sim::KillProcess(service_);
  AsService([&] {
    service_recorder_.DropObjects();
    fakes_ = {};
  });
}

ndk::SpAIBinder ProcessTest::ToClient(const ndk::SpAIBinder& service_binder) {
  // A fresh name on every call gives each binder its own registration. The service registers it,
  // and it is fetched in the current process, which is the client in these tests.
  static std::atomic<int> next{0};
  const std::string name = "audio_ext_test." + std::to_string(next++);
  AsService(
      [&] { ASSERT_EQ(AServiceManager_addService(service_binder.get(), name.c_str()), EX_NONE); });
  return binder_sim::GetService(name.c_str());
}

void ProcessTest::AsService(const std::function<void()>& fn) { binder_sim::RunAs(service_, fn); }

// ---- Hand-made transactions ---------------------------------------------------------------------

RawReply SendRaw(AIBinder* binder, transaction_code_t code, const Words& request,
                 binder_flags_t flags) {
  // The prepared parcel already holds the interface token; if preparing fails, that status comes
  // back with an empty reply.
  RawReply reply;
  ndk::ScopedAParcel in;
  reply.status = AIBinder_prepareTransaction(binder, in.getR());
  if (reply.status != STATUS_OK) return reply;
  WriteWords(in.get(), request);
  reply.status = AIBinder_transact(binder, code, in.getR(), reply.parcel.getR(), flags);
  return reply;
}

void WriteWords(AParcel* parcel, const Words& words) {
  for (int32_t word : words) AParcel_writeInt32(parcel, word);
}

// Reads until the first read that fails, which is at the end of the data.
Words RemainingWords(const AParcel* parcel) {
  Words words;
  int32_t word;
  while (AParcel_readInt32(parcel, &word) == STATUS_OK) words.push_back(word);
  return words;
}

ScriptedPeer::ScriptedPeer(const char* descriptor, Script script) : script_(std::move(script)) {
  // The binder's user data is `this`, which OnTransact reads back; the destroy hook does nothing,
  // since the test owns the peer object.
  AIBinder_Class* clazz = AIBinder_Class_define(
      descriptor, [](void* args) { return args; }, [](void*) {}, OnTransact);
  binder_ = ndk::SpAIBinder(AIBinder_new(clazz, this));
}

ScriptedPeer::~ScriptedPeer() = default;

bool ScriptedPeer::WaitForCalls(size_t count) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(
      lock, std::chrono::seconds(20),
      [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return codes_.size() >= count; });
}

int ScriptedPeer::calls(transaction_code_t code) {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (transaction_code_t seen : codes_) count += seen == code ? 1 : 0;
  return count;
}

std::pair<transaction_code_t, Words> ScriptedPeer::last() {
  std::lock_guard lock(mutex_);
  return {codes_.empty() ? 0 : codes_.back(), last_words_};
}

binder_status_t ScriptedPeer::OnTransact(AIBinder* binder, transaction_code_t code,
                                         const AParcel* in, AParcel* out) {
  auto* self = static_cast<ScriptedPeer*>(AIBinder_getUserData(binder));
  // The words are copied first and the position is restored, so the script still reads the request
  // from its start.
  const int32_t start = AParcel_getDataPosition(in);
  {
    std::lock_guard lock(self->mutex_);
    self->last_words_ = RemainingWords(in);
  }
  AParcel_setDataPosition(in, start);
  binder_status_t status = self->script_(code, in, out);
  // Counted once answered, so that a waiting test sees the whole exchange.
  std::lock_guard lock(self->mutex_);
  self->codes_.push_back(code);
  self->arrived_.notify_all();
  return status;
}

// Returns the status of writing the header; the words after it are written without checks.
binder_status_t ReplyOk(AParcel* out, const Words& words) {
  const ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
  binder_status_t status = AParcel_writeStatusHeader(out, ok.get());
  WriteWords(out, words);
  return status;
}

}  // namespace audio_ext_test
