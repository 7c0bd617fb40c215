// Classes, binder objects, reference counts, class association, transaction preconditions and
// the service manager.
#include <android/binder_ibinder.h>
#include <android/binder_ibinder_platform.h>
#include <android/binder_manager.h>
#include <corvane/test_root.h>
#include <gtest/gtest.h>

#include <thread>

#include "test_service.h"

namespace binder_test {
namespace {

// Function names are indexed from transaction code 1: code 1 reads names[0] and code 3 reads
// names[2]. With three names, codes 0 and 4 fall outside the table and give null.
TEST(BinderClassTest, DescriptorAndFunctionNames) {
  AIBinder_Class* clazz = AIBinder_Class_define(
      "corvane.test.INamed", [](void* a) { return a; }, [](void*) {}, OnTransact);
  ASSERT_NE(clazz, nullptr);
  EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz), "corvane.test.INamed");
  const char* names[] = {"", "first", "second"};
  AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, names, 3);
  EXPECT_STREQ(AIBinder_Class_getFunctionName(clazz, 1), "");
  EXPECT_STREQ(AIBinder_Class_getFunctionName(clazz, 3), "second");
  EXPECT_EQ(AIBinder_Class_getFunctionName(clazz, 0), nullptr);
  EXPECT_EQ(AIBinder_Class_getFunctionName(clazz, 4), nullptr);
  // A class needs a descriptor and an object needs a class; with either one null, no class or
  // object is made.
  EXPECT_EQ(AIBinder_Class_define(
                nullptr, [](void* a) { return a; }, [](void*) {}, OnTransact),
            nullptr);
  EXPECT_EQ(AIBinder_new(nullptr, nullptr), nullptr);
}

TEST(BinderRefTest, UserDataGoesWithLastStrongRefAndWeakThenFailsToPromote) {
  std::shared_ptr<std::atomic<bool>> destroyed;
  ndk::SpAIBinder binder = MakeObject(nullptr, &destroyed);
  ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
  ndk::ScopedAIBinder_Weak clone(AIBinder_Weak_clone(weak.get()));
  // Only strong references are counted, so the weak reference and its clone leave the count at 1.
  // It rises to 2 while copy lives.
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
  {
    ndk::SpAIBinder copy = binder;
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
    // Promotion succeeds while a strong reference exists. It yields the very same object and adds
    // a strong reference that ends with this scope.
    ndk::SpAIBinder promoted = weak.promote();
    EXPECT_EQ(promoted.get(), binder.get());
  }
  EXPECT_NE(AIBinder_getUserData(binder.get()), nullptr);
  // Dropping the last strong reference destroys the user data even though two weak references
  // remain. From then on, every promotion gives null.
  binder.set(nullptr);
  EXPECT_TRUE(destroyed->load());
  EXPECT_EQ(weak.promote().get(), nullptr);
  EXPECT_EQ(clone.promote().get(), nullptr);
}

TEST(BinderRefTest, StabilityMarksTheObject) {
  ndk::SpAIBinder binder = MakeObject(nullptr);
  // A new object starts without vintf stability; only the mark sets it.
  EXPECT_FALSE(binder_sim::IsVintfStable(binder.get()));
  AIBinder_markVintfStability(binder.get());
  EXPECT_TRUE(binder_sim::IsVintfStable(binder.get()));
}

TEST(BinderAssociateTest, LocalObjectsAcceptOnlyTheirOwnClass) {
  ndk::SpAIBinder binder = MakeObject(nullptr);
  AIBinder_Class* same_descriptor = AIBinder_Class_define(
      kDescriptor, [](void* a) { return a; }, [](void*) {}, OnTransact);
  // A local object stays bound to the class it was made with. That class is accepted again, while
  // another class object with the same descriptor is refused, as are null arguments.
  EXPECT_TRUE(AIBinder_associateClass(binder.get(), TestClass()));
  EXPECT_FALSE(AIBinder_associateClass(binder.get(), same_descriptor));
  EXPECT_FALSE(AIBinder_associateClass(binder.get(), nullptr));
  EXPECT_FALSE(AIBinder_associateClass(nullptr, TestClass()));
  EXPECT_EQ(AIBinder_getClass(binder.get()), TestClass());
  EXPECT_EQ(AIBinder_getClass(nullptr), nullptr);
}

using BinderProxyTest = TwoProcessTest;

TEST_F(BinderProxyTest, ProxiesTakeTheFirstClassWithTheRemoteDescriptor) {
  std::string name = "corvane.test.assoc";
  binder_sim::RunAs(server_, [&] {
    ndk::SpAIBinder object = MakeObject(nullptr);
    // The object leaves scope when this lambda ends, yet the client finds it below, so the
    // registration keeps it alive.
    ASSERT_EQ(AServiceManager_addService(object.get(), name.c_str()), EX_NONE);
  });
  binder_sim::RunAs(client_, [&] {
    ndk::SpAIBinder proxy = binder_sim::GetService(name.c_str());
    ASSERT_NE(proxy.get(), nullptr);
    EXPECT_TRUE(AIBinder_isRemote(proxy.get()));
    // A fresh proxy has neither a class nor user data until one is associated.
    EXPECT_EQ(AIBinder_getClass(proxy.get()), nullptr);
    EXPECT_EQ(AIBinder_getUserData(proxy.get()), nullptr);
    // Without a class there is no interface token to write.
    AParcel* in = nullptr;
    EXPECT_EQ(AIBinder_prepareTransaction(proxy.get(), &in), STATUS_INVALID_OPERATION);
    AIBinder_Class* other_descriptor = AIBinder_Class_define(
        "corvane.test.IOther", [](void* a) { return a; }, [](void*) {}, OnTransact);
    AIBinder_Class* same_descriptor = AIBinder_Class_define(
        kDescriptor, [](void* a) { return a; }, [](void*) {}, OnTransact);
    // A proxy takes the first class whose descriptor matches the remote one. Repeating that same
    // class succeeds, while a different class object with the same descriptor is refused
    // afterwards.
    EXPECT_FALSE(AIBinder_associateClass(proxy.get(), other_descriptor));
    EXPECT_TRUE(AIBinder_associateClass(proxy.get(), TestClass()));
    EXPECT_TRUE(AIBinder_associateClass(proxy.get(), TestClass()));
    EXPECT_FALSE(AIBinder_associateClass(proxy.get(), same_descriptor));
    EXPECT_STREQ(AIBinder_Class_getDescriptor(AIBinder_getClass(proxy.get())), kDescriptor);
    // The same process gets the same proxy again.
    EXPECT_EQ(binder_sim::GetService(name.c_str()).get(), proxy.get());
  });
  // The owner gets its own object.
  binder_sim::RunAs(server_, [&] {
    EXPECT_FALSE(AIBinder_isRemote(binder_sim::GetService(name.c_str()).get()));
  });
}

TEST(BinderTransactTest, PreconditionsAreChecked) {
  // The handler answers STATUS_OK to every code, so each non-OK result below comes from the checks
  // under test.
  ndk::SpAIBinder binder = MakeObject([](AIBinder*, transaction_code_t, const AParcel*,
                                         AParcel*) -> binder_status_t { return STATUS_OK; });
  ndk::SpAIBinder other = MakeObject(nullptr);
  struct Case {
    const char* name;
    transaction_code_t code;
    binder_flags_t flags;
    bool parcel_of_other;
    binder_status_t expected;
  };
  // Accepted codes run from FIRST_CALL_TRANSACTION through LAST_CALL_TRANSACTION, so 0 and
  // LAST_CALL_TRANSACTION + 1 fall just outside. FLAG_PRIVATE_VENDOR is accepted but 0x4 is not.
  const Case cases[] = {
      {"ok", FIRST_CALL_TRANSACTION, FLAG_PRIVATE_VENDOR, false, STATUS_OK},
      {"last code", LAST_CALL_TRANSACTION, 0, false, STATUS_OK},
      {"code 0", 0, 0, false, STATUS_UNKNOWN_TRANSACTION},
      {"code above range", LAST_CALL_TRANSACTION + 1, 0, false, STATUS_UNKNOWN_TRANSACTION},
      {"unknown flag", 1, 0x4, false, STATUS_BAD_VALUE},
      {"parcel of another binder", 1, 0, true, STATUS_BAD_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AParcel* in = nullptr;
    // In the last case the parcel is prepared on other but sent to binder, which is refused with
    // STATUS_BAD_VALUE.
    ASSERT_EQ(AIBinder_prepareTransaction(c.parcel_of_other ? other.get() : binder.get(), &in),
              STATUS_OK);
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(binder.get(), c.code, &in, &out, c.flags), c.expected);
    EXPECT_EQ(in, nullptr);  // consumed on every path
    // A reply parcel is handed out only when the call succeeds.
    EXPECT_EQ(out != nullptr, c.expected == STATUS_OK);
    AParcel_delete(out);
  }
  AParcel* out = nullptr;
  // Both a null input parcel and a null binder are reported as STATUS_UNEXPECTED_NULL.
  EXPECT_EQ(AIBinder_transact(binder.get(), 1, nullptr, &out, 0), STATUS_UNEXPECTED_NULL);
  EXPECT_EQ(AIBinder_prepareTransaction(nullptr, nullptr), STATUS_UNEXPECTED_NULL);
}

TEST(ServiceManagerTest, AddReplaceLookupAndNameRules) {
  // Objects of this process are offered to other processes through the registry below the root.
  corvane::testing::TempRoot root;
  ndk::SpAIBinder first = MakeObject(nullptr);
  ndk::SpAIBinder second = MakeObject(nullptr);
  EXPECT_EQ(AServiceManager_addService(first.get(), "vendor.corvane.ITest/default"), EX_NONE);
  EXPECT_EQ(binder_sim::GetService("vendor.corvane.ITest/default").get(), first.get());
  // Adding a second object under a taken name replaces the first, so the lookup then returns
  // second.
  EXPECT_EQ(AServiceManager_addService(second.get(), "vendor.corvane.ITest/default"), EX_NONE);
  // found adopts the reference returned by getService and releases it when the test ends.
  ndk::SpAIBinder found(AServiceManager_getService("vendor.corvane.ITest/default"));
  EXPECT_EQ(found.get(), second.get());
  // checkService gives null for a name that is not registered, and for a null name.
  EXPECT_EQ(AServiceManager_checkService("vendor.corvane.ITest/missing"), nullptr);
  EXPECT_EQ(AServiceManager_checkService(nullptr), nullptr);
  // Each of these names is refused with EX_ILLEGAL_ARGUMENT: the empty name, names holding a space
  // or a semicolon, and a name made of bytes above 0x7F.
  for (const char* bad : {"", "has space", "semi;colon", "\xc3\xa9"}) {
    EXPECT_EQ(AServiceManager_addService(first.get(), bad), EX_ILLEGAL_ARGUMENT) << bad;
  }
  // A 128-character name is refused too, as is a null object.
  EXPECT_EQ(AServiceManager_addService(first.get(), std::string(128, 'a').c_str()),
            EX_ILLEGAL_ARGUMENT);
  EXPECT_EQ(AServiceManager_addService(nullptr, "x"), EX_ILLEGAL_ARGUMENT);
}

TEST(ServiceManagerTest, WaitForServiceReturnsOnceAdded) {
  corvane::testing::TempRoot root;
  static int round = 0;
  // Each run of this test in one process gets a new name: the first run uses corvane.test.later0,
  // the next corvane.test.later1.
  std::string name = "corvane.test.later" + std::to_string(round++);
  ndk::SpAIBinder object = MakeObject(nullptr);
  AIBinder* found = nullptr;
  // The waiter may start before or after the add below; in either order it must end holding the
  // added object.
  std::thread waiter([&] { found = AServiceManager_waitForService(name.c_str()); });
  EXPECT_EQ(AServiceManager_addService(object.get(), name.c_str()), EX_NONE);
  waiter.join();
  EXPECT_EQ(found, object.get());
  // found is a raw pointer carrying the strong reference that waitForService returned, so it is
  // released by hand.
  AIBinder_decStrong(found);
}

TEST(ThreadPoolTest, HostProcessAnswersOnItsPoolAfterStart) {
  corvane::testing::TempRoot root;
  // A client process calls an object of the host process once the host's pool runs.
  ABinderProcess_setThreadPoolMaxThreadCount(1);
  ABinderProcess_startThreadPool();
  std::thread::id ran_on;
  ndk::SpAIBinder object = MakeObject(
      [&](AIBinder*, transaction_code_t, const AParcel*, AParcel* out) -> binder_status_t {
        ran_on = std::this_thread::get_id();
        // The reply carries the caller's pid, which the client compares with the pid it was
        // created with.
        return AParcel_writeInt32(out, AIBinder_getCallingPid());
      });
  ASSERT_EQ(AServiceManager_addService(object.get(), "corvane.test.host"), EX_NONE);
  // 4004 is the pid the handler later reads as the calling pid.
  auto client = binder_sim::CreateProcess(4004, 4000);
  binder_sim::RunAs(client, [&] {
    ndk::SpAIBinder proxy = binder_sim::GetService("corvane.test.host");
    ASSERT_TRUE(AIBinder_associateClass(proxy.get(), TestClass()));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(Call(proxy.get(), 1, nullptr, &reply), STATUS_OK);
    int32_t pid = 0;
    ASSERT_EQ(AParcel_readInt32(reply.get(), &pid), STATUS_OK);
    EXPECT_EQ(pid, 4004);
  });
  // The handler ran on a pool thread, not on the test's own thread.
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // Outside RunAs the current process is the host, and its pid is the real one.
  EXPECT_EQ(binder_sim::Pid(*binder_sim::CurrentProcess()), getpid());
  binder_sim::KillProcess(binder_sim::HostProcess());  // the host never dies
  EXPECT_TRUE(binder_sim::IsAlive(*binder_sim::HostProcess()));
  binder_sim::KillProcess(client);
}

}  // namespace
}  // namespace binder_test
