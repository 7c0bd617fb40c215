// The service and callback objects that the cross-process tests and their peer program serve: the
// same code on both sides, so either side can be the one that dies.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel_utils.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace binder_peer {

inline constexpr char kServiceDescriptor[] = "corvane.test.IPeerService";
inline constexpr char kCallbackDescriptor[] = "corvane.test.IPeerCallback";

// Service codes.
enum : transaction_code_t {
  kEcho = 1,              // int32 x, string s -> x + 1, s, calling uid, calling pid
  kSetCallback = 2,       // binder -> (links a death recipient to it)
  kNotify = 3,            // int32 n -> calls the callback one-way with 0..n-1
  kCallBackNested = 4,    // -> the thread id the callback ran its call on
  kRecord = 5,            // one-way int32 seq; seq 0 waits for kOpenGate
  kOpenGate = 6,          //
  kRecorded = 7,          // int32 count -> the sequence numbers seen, once there are count
  kGetCallback = 8,       // -> the callback binder
  kCallbackDeaths = 9,    // -> how many callbacks died
  kTakeCallback = 10,     // -> the callback binder, which the service then lets go of
  kMostAtOnce = 11,       // -> the most calls of this code seen running at once (each lasts 5 ms)
  kCallBackRefused = 12,  // -> the status of a call back the callback refuses as a dead object
};

// Callback codes.
enum : transaction_code_t {
  kCallbackSeq = 1,     // one-way int32 seq
  kCallbackTid = 2,     // -> the thread id it runs on
  kCallbackCaller = 3,  // -> the calling pid
  kCallbackRefuse = 4,  // -> fails with STATUS_DEAD_OBJECT
  kCallbackHandOn = 5,  // one-way binder: calls that callback's kCallbackCaller, keeps the pid
};

inline int32_t ThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// Waitable state shared by the objects of one process.
struct State {
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable changed;
  std::vector<int32_t> recorded PW_GUARDED_BY(mutex);   // by the service's kRecord
  std::vector<int32_t> seqs PW_GUARDED_BY(mutex);       // by the callback's kCallbackSeq
  std::vector<int32_t> handed_on PW_GUARDED_BY(mutex);  // by the callback's kCallbackHandOn
  bool gate_open PW_GUARDED_BY(mutex) = false;
  int callback_deaths PW_GUARDED_BY(mutex) = 0;
  int running PW_GUARDED_BY(mutex) = 0;
  int most_running PW_GUARDED_BY(mutex) = 0;
  ndk::SpAIBinder callback PW_GUARDED_BY(mutex);
  std::function<void()> on_callback_death PW_GUARDED_BY(mutex);

  // `predicate` runs with the lock held.
  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(20))
      PW_LOCKS_EXCLUDED(mutex) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, predicate);
  }
};

inline State& GetState() {
  static pw::NoDestructor<State> state;
  return *state;
}

inline AIBinder_Class* CallbackClass();
using binder_test::Call;

inline binder_status_t CallbackTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                        AParcel* out) {
  State& state = GetState();
  switch (code) {
    case kCallbackSeq: {
      int32_t seq = 0;
      binder_status_t status = AParcel_readInt32(in, &seq);
      if (status != STATUS_OK) return status;
      std::lock_guard lock(state.mutex);
      state.seqs.push_back(seq);
      state.changed.notify_all();
      return STATUS_OK;
    }
    case kCallbackTid:
      return AParcel_writeInt32(out, ThreadId());
    case kCallbackCaller:
      return AParcel_writeInt32(out, AIBinder_getCallingPid());
    case kCallbackRefuse:
      return STATUS_DEAD_OBJECT;
    case kCallbackHandOn: {
      AIBinder* received = nullptr;
      binder_status_t status = AParcel_readStrongBinder(in, &received);
      if (status != STATUS_OK) return status;
      ndk::SpAIBinder other(received);
      ndk::ScopedAParcel reply;
      int32_t pid = -1;
      if (other.get() == nullptr || !AIBinder_associateClass(other.get(), CallbackClass()) ||
          Call(other.get(), kCallbackCaller, nullptr, &reply) != STATUS_OK ||
          AParcel_readInt32(reply.get(), &pid) != STATUS_OK) {
        pid = -1;
      }
      std::lock_guard lock(state.mutex);
      state.handed_on.push_back(pid);
      state.changed.notify_all();
      return STATUS_OK;
    }
  }
  return STATUS_UNKNOWN_TRANSACTION;
}

inline AIBinder_Class* CallbackClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      kCallbackDescriptor, [](void* args) { return args; }, [](void*) {}, CallbackTransact);
  return clazz;
}

inline binder_status_t ServiceTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                       AParcel* out) {
  State& state = GetState();
  switch (code) {
    case kEcho: {
      int32_t x = 0;
      std::string s;
      if (AParcel_readInt32(in, &x) != STATUS_OK || ndk::AParcel_readString(in, &s) != STATUS_OK) {
        return STATUS_BAD_VALUE;
      }
      AParcel_writeInt32(out, x + 1);
      ndk::AParcel_writeString(out, s);
      AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
      return AParcel_writeInt32(out, AIBinder_getCallingPid());
    }
    case kSetCallback: {
      ndk::SpAIBinder callback;
      binder_status_t status = ndk::AParcel_readRequiredStrongBinder(in, &callback);
      if (status != STATUS_OK) return status;
      if (!AIBinder_associateClass(callback.get(), CallbackClass())) return STATUS_BAD_TYPE;
      static AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) {
        State& s = GetState();
        std::function<void()> hook;
        {
          std::lock_guard lock(s.mutex);
          ++s.callback_deaths;
          hook = s.on_callback_death;
          s.changed.notify_all();
        }
        if (hook) hook();
      });
      if (AIBinder_isRemote(callback.get())) {
        status = AIBinder_linkToDeath(callback.get(), recipient, nullptr);
        if (status != STATUS_OK) return status;
      }
      std::lock_guard lock(state.mutex);
      state.callback = callback;
      return STATUS_OK;
    }
    case kNotify:
    case kCallBackNested:
    case kCallBackRefused: {
      ndk::SpAIBinder callback;
      {
        std::lock_guard lock(state.mutex);
        callback = state.callback;
      }
      if (callback.get() == nullptr) return STATUS_INVALID_OPERATION;
      if (code == kCallBackRefused) {
        return AParcel_writeInt32(out, Call(callback.get(), kCallbackRefuse, nullptr));
      }
      if (code == kCallBackNested) {
        ndk::ScopedAParcel reply;
        binder_status_t status = Call(callback.get(), kCallbackTid, nullptr, &reply);
        if (status != STATUS_OK) return status;
        int32_t tid = 0;
        AParcel_readInt32(reply.get(), &tid);
        return AParcel_writeInt32(out, tid);
      }
      int32_t n = 0;
      AParcel_readInt32(in, &n);
      for (int32_t i = 0; i < n; ++i) {
        binder_status_t status = Call(
            callback.get(), kCallbackSeq, [i](AParcel* p) { AParcel_writeInt32(p, i); }, nullptr,
            FLAG_ONEWAY);
        if (status != STATUS_OK) return status;
      }
      return STATUS_OK;
    }
    case kRecord: {
      int32_t seq = 0;
      AParcel_readInt32(in, &seq);
      if (seq == 0)
        state.WaitFor([&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state.mutex) { return state.gate_open; });
      std::lock_guard lock(state.mutex);
      state.recorded.push_back(seq);
      state.changed.notify_all();
      return STATUS_OK;
    }
    case kOpenGate: {
      std::lock_guard lock(state.mutex);
      state.gate_open = true;
      state.changed.notify_all();
      return STATUS_OK;
    }
    case kRecorded: {
      int32_t count = 0;
      AParcel_readInt32(in, &count);
      state.WaitFor([&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state.mutex) {
        return state.recorded.size() >= static_cast<size_t>(count);
      });
      std::lock_guard lock(state.mutex);
      return ndk::AParcel_writeVector(out, state.recorded);
    }
    case kGetCallback:
    case kTakeCallback: {
      std::lock_guard lock(state.mutex);
      binder_status_t status = AParcel_writeStrongBinder(out, state.callback.get());
      // The reply holds the only reference left here, dropped once it is sent.
      if (code == kTakeCallback) state.callback.set(nullptr);
      return status;
    }
    case kMostAtOnce: {
      {
        std::lock_guard lock(state.mutex);
        state.most_running = std::max(state.most_running, ++state.running);
      }
      // Long enough for calls from other threads to arrive meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lock(state.mutex);
      --state.running;
      return AParcel_writeInt32(out, state.most_running);
    }
    case kCallbackDeaths: {
      std::lock_guard lock(state.mutex);
      return AParcel_writeInt32(out, state.callback_deaths);
    }
  }
  return STATUS_UNKNOWN_TRANSACTION;
}

inline AIBinder_Class* ServiceClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      kServiceDescriptor, [](void* args) { return args; }, [](void*) {}, ServiceTransact);
  return clazz;
}

// The relay: any call asks the service it was given to call its callback back nested, and answers
// with the thread id that came back.
inline ndk::SpAIBinder& RelayTarget() {
  static pw::NoDestructor<ndk::SpAIBinder> target;
  return *target;
}

inline binder_status_t RelayTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel* out) {
  ndk::ScopedAParcel reply;
  binder_status_t status = Call(RelayTarget().get(), kCallBackNested, nullptr, &reply);
  if (status != STATUS_OK) return status;
  int32_t tid = 0;
  AParcel_readInt32(reply.get(), &tid);
  return AParcel_writeInt32(out, tid);
}

inline AIBinder_Class* RelayClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "corvane.test.IRelay", [](void* args) { return args; }, [](void*) {}, RelayTransact);
  return clazz;
}

}  // namespace binder_peer
