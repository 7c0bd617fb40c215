// A binder class for tests whose objects run a handler set by the test, and two simulated
// processes (a server with a pool and a client) to call across.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <binder_sim/process.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "call.h"

namespace binder_test {

using Handler =
    std::function<binder_status_t(AIBinder*, transaction_code_t, const AParcel*, AParcel*)>;

inline constexpr char kDescriptor[] = "corvane.test.ITest";

// User data of a test object: its handler and a flag set when the object is destroyed.
struct TestObject {
  Handler handler;
  std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
};

inline binder_status_t OnTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                  AParcel* out) {
  auto* object = static_cast<TestObject*>(AIBinder_getUserData(binder));
  return object->handler ? object->handler(binder, code, in, out) : STATUS_UNKNOWN_TRANSACTION;
}

inline AIBinder_Class* TestClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      kDescriptor, [](void* args) { return args; },
      [](void* data) {
        auto* object = static_cast<TestObject*>(data);
        object->destroyed->store(true);
        delete object;
      },
      OnTransact);
  return clazz;
}

// A new object of the calling process; *destroyed (when given) tells when it is gone.
inline ndk::SpAIBinder MakeObject(Handler handler,
                                  std::shared_ptr<std::atomic<bool>>* destroyed = nullptr) {
  auto* object = new TestObject{std::move(handler)};
  if (destroyed != nullptr) *destroyed = object->destroyed;
  return ndk::SpAIBinder(AIBinder_new(TestClass(), object));
}

// A server process with a running pool and a client process; torn down with the test.
class TwoProcessTest : public ::testing::Test {
 protected:
  static constexpr pid_t kServerPid = 1001;
  static constexpr uid_t kServerUid = 1000;
  static constexpr pid_t kClientPid = 2002;
  static constexpr uid_t kClientUid = 10042;

  void SetUp() override {
    server_ = binder_sim::CreateProcess(kServerPid, kServerUid);
    client_ = binder_sim::CreateProcess(kClientPid, kClientUid);
    binder_sim::RunAs(server_, [] { ABinderProcess_startThreadPool(); });
  }

  void TearDown() override {
    binder_sim::KillProcess(client_);
    binder_sim::KillProcess(server_);
  }

  // Makes an object in the server process and returns the client's proxy for it.
  ndk::SpAIBinder ServeToClient(Handler handler, ndk::SpAIBinder* local = nullptr,
                                std::shared_ptr<std::atomic<bool>>* destroyed = nullptr) {
    static std::atomic<int> counter{0};
    std::string name = "corvane.test/" + std::to_string(counter++);
    binder_sim::RunAs(server_, [&] {
      ndk::SpAIBinder object = MakeObject(std::move(handler), destroyed);
      EXPECT_EQ(AServiceManager_addService(object.get(), name.c_str()), EX_NONE);
      if (local != nullptr) *local = object;
    });
    ndk::SpAIBinder proxy;
    binder_sim::RunAs(client_, [&] { proxy = binder_sim::GetService(name.c_str()); });
    EXPECT_NE(proxy.get(), nullptr);
    EXPECT_TRUE(AIBinder_associateClass(proxy.get(), TestClass()));
    return proxy;
  }

  std::shared_ptr<binder_sim::Process> server_;
  std::shared_ptr<binder_sim::Process> client_;
};

}  // namespace binder_test
