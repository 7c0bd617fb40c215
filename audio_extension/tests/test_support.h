#pragma once

// Test support for the audio extension library: recording fakes of all eight interfaces, a service
// process and a client process, a scripted peer that answers transactions by hand, and readable
// forms of every value the package carries.

#include <aidl/vendor/olvane/quarnfield/audio/extension/BnAudioExtension.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnAudioLoggerHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnAudioMetricDataReader.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnDcHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnDrennicHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnRuntimeTuningCallback.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnSensorHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BnTelephonyHandler.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpAudioExtension.h>
#include <aidl/vendor/olvane/quarnfield/audio/extension/BpDcHandler.h>
#include <android/binder_process.h>
#include <binder_sim/process.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace audio_ext_test {

using namespace ::aidl::vendor::olvane::quarnfield::audio::extension;  // NOLINT

inline constexpr binder_flags_t kTwoWayFlags = 0x10000000;
inline constexpr binder_flags_t kOnewayFlags = 0x10000001;

// ---- Readable values ----------------------------------------------------------------------------

std::string Describe(bool value);
std::string Describe(int8_t value);
std::string Describe(int32_t value);
std::string Describe(float value);
std::string Describe(const std::string& value);
std::string Describe(const CallSession& value);
std::string Describe(const NetworkInfo& value);
std::string Describe(const RuntimeTuning& value);
std::string Describe(const ndk::ScopedAStatus& status);

template <typename E>
requires std::is_enum_v<E> std::string Describe(E value) {
  return Describe(static_cast<std::underlying_type_t<E>>(value));
}

template <typename T>
std::string Describe(const std::vector<T>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + Describe(values[i]);
  return text + "]";
}

template <typename I>
std::string Describe(const std::shared_ptr<I>& object) {
  if (object == nullptr) return "null";
  return object->isRemote() ? "remote" : "local";
}

// ---- Statuses the fakes answer with -------------------------------------------------------------

enum class Mode { kOk, kException, kServiceSpecific, kTransportError };
const char* ModeName(Mode mode);
ndk::ScopedAStatus MakeStatus(Mode mode);

// ---- Recording fakes ----------------------------------------------------------------------------

// What the fakes of one process record and answer: every call as "name(arguments)", the status
// mode, and the results of successful calls.
class Recorder {
 public:
  using Handlers =
      std::tuple<std::shared_ptr<IDcHandler>, std::shared_ptr<ITelephonyHandler>,
                 std::shared_ptr<ISensorHandler>, std::shared_ptr<IAudioLoggerHandler>,
                 std::shared_ptr<IDrennicHandler>, std::shared_ptr<IAudioMetricDataReader>>;

  template <typename... A>
  ndk::ScopedAStatus Serve(const char* name, A&... args) PW_LOCKS_EXCLUDED(mutex_) {
    const Mode answer = mode();
    std::string call = std::string(name) + "(";
    bool first = true;
    auto take = [&](auto& arg) {
      if constexpr (std::is_pointer_v<std::remove_reference_t<decltype(arg)>>) {
        if (answer == Mode::kOk) *arg = Canned(arg);
      } else {
        call += (first ? "" : ", ") + Describe(arg);
        first = false;
      }
    };
    (void)take;  // a method without arguments
    (take(args), ...);
    // The recording is the last use of the recorder: a test may drop it once it sees the call.
    Record(call + ")", LastCallback(args...));
    return MakeStatus(answer);
  }

  void SetMode(Mode mode) PW_LOCKS_EXCLUDED(mutex_);
  Mode mode() PW_LOCKS_EXCLUDED(mutex_);
  void SetHandlers(Handlers handlers) PW_LOCKS_EXCLUDED(mutex_);
  // Drops every object the recorder holds (handlers and the last callback).
  void DropObjects() PW_LOCKS_EXCLUDED(mutex_);
  // While held, calls wait before they answer.
  void Hold() PW_LOCKS_EXCLUDED(mutex_);
  void Release() PW_LOCKS_EXCLUDED(mutex_);

  std::vector<std::string> Calls() PW_LOCKS_EXCLUDED(mutex_);
  // Waits until at least `count` calls have been recorded; false after a generous bound.
  bool WaitForCalls(size_t count) PW_LOCKS_EXCLUDED(mutex_);
  // The callback object of the last registerCallback or unregisterCallback.
  std::shared_ptr<IRuntimeTuningCallback> last_callback() PW_LOCKS_EXCLUDED(mutex_);
  // Called with every recorded call, on the thread that serves it, before the call answers.
  void SetObserver(std::function<void(const std::string&)> observer) PW_LOCKS_EXCLUDED(mutex_);

 private:
  template <typename... A>
  static std::shared_ptr<IRuntimeTuningCallback> LastCallback(const A&... args) {
    std::shared_ptr<IRuntimeTuningCallback> found;
    auto take = [&](const auto& arg) {
      if constexpr (std::is_same_v<std::decay_t<decltype(arg)>,
                                   std::shared_ptr<IRuntimeTuningCallback>>) {
        found = arg;
      }
    };
    (void)take;
    (take(args), ...);
    return found;
  }

  bool Canned(bool*) { return true; }
  int32_t Canned(int32_t*) { return -123456; }
  float Canned(float*) { return 3.25f; }
  IAudioMetricDataReader::MicState Canned(IAudioMetricDataReader::MicState*) {
    return static_cast<IAudioMetricDataReader::MicState>(-9);
  }
  std::vector<std::string> Canned(std::vector<std::string>*) {
    return {"usecase-a", "", "\xc3\xbc-ok"};
  }
  RuntimeTuning Canned(RuntimeTuning*) { return RuntimeTuning{77, {5, -6, 7}}; }
  template <typename I>
  std::shared_ptr<I> Canned(std::shared_ptr<I>*) {
    std::lock_guard lock(mutex_);
    return std::get<std::shared_ptr<I>>(handlers_);
  }

  void Record(std::string call, std::shared_ptr<IRuntimeTuningCallback> callback);

  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable changed_;
  std::vector<std::string> calls_ PW_GUARDED_BY(mutex_);
  Mode mode_ PW_GUARDED_BY(mutex_) = Mode::kOk;
  bool held_ PW_GUARDED_BY(mutex_) = false;
  Handlers handlers_ PW_GUARDED_BY(mutex_);
  std::shared_ptr<IRuntimeTuningCallback> last_callback_;
  std::function<void(const std::string&)> observer_ PW_GUARDED_BY(mutex_);
};

#define AUDIO_EXT_TEST_FAKE_METHOD(X, code, kind, name, params, args) \
  ::ndk::ScopedAStatus name params override {                         \
    return recorder_->Serve(#name AUDIO_EXT_COMMA_UNPAREN args);      \
  }
#define AUDIO_EXT_TEST_FAKE(X)                                    \
  class Fake##X : public Bn##X {                                  \
   public:                                                        \
    explicit Fake##X(Recorder* recorder) : recorder_(recorder) {} \
    AUDIO_EXT_I##X##_METHODS(AUDIO_EXT_TEST_FAKE_METHOD, X)       \
                                                                  \
        private : Recorder* recorder_;                            \
  };

AUDIO_EXT_TEST_FAKE(AudioExtension)
AUDIO_EXT_TEST_FAKE(AudioLoggerHandler)
AUDIO_EXT_TEST_FAKE(AudioMetricDataReader)
AUDIO_EXT_TEST_FAKE(DcHandler)
AUDIO_EXT_TEST_FAKE(RuntimeTuningCallback)
AUDIO_EXT_TEST_FAKE(SensorHandler)
AUDIO_EXT_TEST_FAKE(DrennicHandler)
AUDIO_EXT_TEST_FAKE(TelephonyHandler)

// The eight interfaces as M(name without I, member name, method count), in one fixed order.
#define AUDIO_EXT_TEST_INTERFACES(M)    \
  M(AudioExtension, extension, 19)      \
  M(AudioLoggerHandler, logger, 4)      \
  M(AudioMetricDataReader, metrics, 3)  \
  M(DcHandler, dc, 8)                   \
  M(RuntimeTuningCallback, callback, 1) \
  M(SensorHandler, sensor, 1) M(DrennicHandler, drennic, 1) M(TelephonyHandler, telephony, 1)

#define AUDIO_EXT_TEST_MEMBER(X, member, count) std::shared_ptr<I##X> member;

// One object (local or proxy) of each interface.
struct Objects {
  AUDIO_EXT_TEST_INTERFACES(AUDIO_EXT_TEST_MEMBER)

  // Their binders, in the fixed order.
  std::vector<ndk::SpAIBinder> Binders() const;
};

// Recording fakes, made by whichever process runs this.
Objects MakeFakes(Recorder* recorder);
// Default implementations.
Objects MakeDefaults();
// Interfaces of binders given in the fixed order.
Objects FromBinders(const std::vector<ndk::SpAIBinder>& binders);

struct InterfaceInfo {
  const char* name;
  const char* descriptor;
  AIBinder_Class_onTransact dispatcher;
  transaction_code_t method_count;
};
// The eight interfaces, in the fixed order.
extern const InterfaceInfo kInterfaces[8];
inline constexpr size_t kExtension = 0, kLogger = 1, kMetrics = 2, kDc = 3, kCallback = 4,
                        kSensor = 5;

// ---- Two real processes -------------------------------------------------------------------------

// Where the service process of the cross-process suite registers its extension object and its
// callback fake.
inline constexpr char kServiceName[] =
    "vendor.olvane.quarnfield.audio.extension.IAudioExtension/default";
inline constexpr char kCallbackName[] =
    "vendor.olvane.quarnfield.audio.extension.IRuntimeTuningCallback/test";

// ---- Two simulated processes --------------------------------------------------------------------

// A service process that holds the fakes and a client process that the test body acts as, with
// proxies of every fake.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A service-side binder as the client process sees it.
  ndk::SpAIBinder ToClient(const ndk::SpAIBinder& service_binder);
  // The binders of `proxies_`, as the client process holds them.
  std::vector<ndk::SpAIBinder> ClientBinders() { return proxies_.Binders(); }
  // Runs fn as the service process.
  void AsService(const std::function<void()>& fn);

  std::shared_ptr<binder_sim::Process> service_;
  std::shared_ptr<binder_sim::Process> client_;
  Recorder service_recorder_;
  Objects fakes_;    // in the service process
  Objects proxies_;  // their proxies in the client process

 private:
  std::optional<binder_sim::ScopedProcess> as_client_;
};

// ---- Hand-made transactions ---------------------------------------------------------------------

// A request made of int32 words (bools, bytes and enums travel as one word each).
using Words = std::vector<int32_t>;

struct RawReply {
  binder_status_t status = STATUS_OK;
  ndk::ScopedAParcel parcel;
};

// Sends a request to `binder` (after its interface token) and returns the transaction's result.
RawReply SendRaw(AIBinder* binder, transaction_code_t code, const Words& request = {},
                 binder_flags_t flags = kTwoWayFlags);
void WriteWords(AParcel* parcel, const Words& words);
// The int32 words from the current position to the end.
Words RemainingWords(const AParcel* parcel);

// A binder of a class defined by the test, with any descriptor, that answers transactions with a
// script and remembers what it was sent. Made by the process that constructs it.
class ScriptedPeer {
 public:
  using Script =
      std::function<binder_status_t(transaction_code_t code, const AParcel* in, AParcel* out)>;
  ScriptedPeer(const char* descriptor, Script script);
  ~ScriptedPeer();

  const ndk::SpAIBinder& binder() const { return binder_; }
  int calls(transaction_code_t code) PW_LOCKS_EXCLUDED(mutex_);
  // Waits until at least `count` transactions have arrived; false after a generous bound.
  bool WaitForCalls(size_t count) PW_LOCKS_EXCLUDED(mutex_);
  // The code and request words of the last transaction.
  std::pair<transaction_code_t, Words> last() PW_LOCKS_EXCLUDED(mutex_);

 private:
  static binder_status_t OnTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                    AParcel* out);

  Script script_;
  ndk::SpAIBinder binder_;
  pw::sync::Mutex mutex_;
  pw::sync::ConditionVariable arrived_;
  std::vector<transaction_code_t> codes_ PW_GUARDED_BY(mutex_);
  Words last_words_ PW_GUARDED_BY(mutex_);
};

// A reply status header followed by `words`.
binder_status_t ReplyOk(AParcel* out, const Words& words = {});

}  // namespace audio_ext_test
