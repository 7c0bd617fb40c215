// The ndk:: helpers, used the way interface code uses them: an interface with a stub, a proxy
// and fromBinder, called across two simulated processes.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder_platform.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "pw_sync/mutex.h"
#include "test_service.h"

namespace binder_test {
namespace {

// An interface with one call, add, which returns the running total through total.
class ICounter : public ndk::ICInterface {
 public:
  static const char* descriptor;
  static std::shared_ptr<ICounter> fromBinder(const ndk::SpAIBinder& binder);
  virtual ndk::ScopedAStatus add(int32_t delta, int32_t* total) = 0;
};
const char* ICounter::descriptor = "corvane.test.ICounter";

binder_status_t CounterOnTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                  AParcel* out);

// Defined once; the name table gives code 1 the name add.
AIBinder_Class* CounterClass() {
  static const char* names[] = {"add"};
  static AIBinder_Class* clazz =
      ndk::ICInterface::defineClass(ICounter::descriptor, CounterOnTransact, names, 1);
  return clazz;
}

class BnCounter : public ndk::BnCInterface<ICounter> {
 protected:
  ndk::SpAIBinder createBinder() override {
    // The stub itself is stored as the binder's user data, and asInterface hands it back in
    // CounterOnTransact.
    AIBinder* binder = AIBinder_new(CounterClass(), static_cast<void*>(this));
    // Every binder made here is marked vintf-stable, which the stability check in the tests relies
    // on.
    AIBinder_markVintfStability(binder);
    return ndk::SpAIBinder(binder);
  }
};

class BpCounter : public ndk::BpCInterface<ICounter> {
 public:
  explicit BpCounter(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
  // Each step runs only if the one before succeeded. A failure to prepare, write or send is
  // returned as a plain status.
  ndk::ScopedAStatus add(int32_t delta, int32_t* total) override {
    ndk::ScopedAParcel in;
    binder_status_t status = AIBinder_prepareTransaction(asBinder().get(), in.getR());
    if (status == STATUS_OK) status = AParcel_writeInt32(in.get(), delta);
    ndk::ScopedAParcel out;
    if (status == STATUS_OK) {
      // Code 1 is the only code CounterOnTransact serves.
      status = AIBinder_transact(asBinder().get(), 1, in.getR(), out.getR(), FLAG_PRIVATE_VENDOR);
    }
    if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
    ndk::ScopedAStatus remote;
    status = AParcel_readStatusHeader(out.get(), remote.getR());
    if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
    // A remote error is returned as sent, before total is read, so the caller's total keeps its
    // old value: after add(-4) it stays -1.
    if (!remote.isOk()) return remote;
    status = AParcel_readInt32(out.get(), total);
    return ndk::ScopedAStatus::fromStatus(status);
  }
};

binder_status_t CounterOnTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                  AParcel* out) {
  // Any code other than 1 is refused.
  if (code != 1) return STATUS_UNKNOWN_TRANSACTION;
  auto counter = std::static_pointer_cast<ICounter>(ndk::ICInterface::asInterface(binder));
  int32_t delta = 0;
  binder_status_t status = AParcel_readInt32(in, &delta);
  if (status != STATUS_OK) return status;
  int32_t total = 0;
  ndk::ScopedAStatus result = counter->add(delta, &total);
  // The status header always goes first. total follows only when add succeeded, which is the order
  // BpCounter reads in.
  status = AParcel_writeStatusHeader(out, result.get());
  if (status != STATUS_OK || !result.isOk()) return status;
  return AParcel_writeInt32(out, total);
}

std::shared_ptr<ICounter> ICounter::fromBinder(const ndk::SpAIBinder& binder) {
  // Association fails when the binder is null or is already bound to another class.
  if (!AIBinder_associateClass(binder.get(), CounterClass())) {
    const AIBinder_Class* original = AIBinder_getClass(binder.get());
    // A different class object with this same descriptor is still served through BpCounter, even
    // when the object is local.
    if (original != nullptr &&
        std::strcmp(AIBinder_Class_getDescriptor(original), descriptor) == 0) {
      return ndk::SharedRefBase::make<BpCounter>(binder);
    }
    return nullptr;
  }
  // A local object yields its stub directly; a remote one gets a new proxy.
  std::shared_ptr<ndk::ICInterface> local = ndk::ICInterface::asInterface(binder.get());
  if (local != nullptr) return std::static_pointer_cast<ICounter>(local);
  return ndk::SharedRefBase::make<BpCounter>(binder);
}

class Counter : public BnCounter {
 public:
  ~Counter() override { destroyed = true; }
  ndk::ScopedAStatus add(int32_t delta, int32_t* total) override PW_LOCKS_EXCLUDED(mutex_) {
    // A negative delta fails with a service-specific error carrying its magnitude. For example, -4
    // gives error 4 with message neg, and the total is left unchanged.
    if (delta < 0) return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(-delta, "neg");
    // The lock keeps concurrent adds from losing updates to total_.
    std::lock_guard lock(mutex_);
    total_ += delta;
    *total = total_;
    return ndk::ScopedAStatus::ok();
  }
  binder_status_t dump(int fd, const char**, uint32_t) override {
    // Only fd 9 is accepted.
    return fd == 9 ? STATUS_OK : STATUS_BAD_VALUE;
  }
  binder_status_t handleShellCommand(int, int, int, const char** argv, uint32_t argc) override {
    // Accepts exactly one argument, and only if it equals ping.
    return argc == 1 && std::strcmp(argv[0], "ping") == 0 ? STATUS_OK : STATUS_BAD_VALUE;
  }
  // Set by the destructor and shared by all tests, so each test clears it first.
  static inline bool destroyed = false;

 private:
  pw::sync::Mutex mutex_;
  int32_t total_ PW_GUARDED_BY(mutex_) = 0;
};

TEST(SharedRefBaseTest, RefSharesTheOwnerOfMake) {
  Counter::destroyed = false;
  std::shared_ptr<Counter> counter = ndk::SharedRefBase::make<Counter>();
  // ref shares ownership with the pointer that make returned, so the count becomes 2 and the
  // object dies only when both are reset.
  std::shared_ptr<ICounter> again = counter->ref<ICounter>();
  EXPECT_EQ(again.get(), counter.get());
  EXPECT_EQ(counter.use_count(), 2);
  again.reset();
  counter.reset();
  EXPECT_TRUE(Counter::destroyed);
}

TEST(BnCInterfaceTest, BinderIsReusedWhileHeldAndKeepsTheObjectAlive) {
  Counter::destroyed = false;
  std::shared_ptr<Counter> counter = ndk::SharedRefBase::make<Counter>();
  ndk::SpAIBinder first = counter->asBinder();
  // While a binder is held, asBinder returns that same binder.
  EXPECT_EQ(counter->asBinder(), first);
  EXPECT_TRUE(binder_sim::IsVintfStable(first.get()));
  EXPECT_FALSE(counter->isRemote());
  EXPECT_EQ(ICounter::fromBinder(first).get(), counter.get());
  EXPECT_EQ(ICounter::fromBinder(ndk::SpAIBinder()), nullptr);
  AIBinder* raw = first.get();
  // The binder holds the object.
  std::weak_ptr<Counter> weak = counter;
  counter.reset();
  EXPECT_FALSE(Counter::destroyed);
  std::shared_ptr<Counter> back = weak.lock();
  ASSERT_NE(back, nullptr);
  // Releasing the only binder makes the next asBinder create a new one.
  first.set(nullptr);
  // With the binder gone, a new one is made.
  ndk::SpAIBinder second = back->asBinder();
  EXPECT_NE(second.get(), nullptr);
  (void)raw;
  second.set(nullptr);
  back.reset();
  // Destruction waits until both the new binder and back are gone.
  EXPECT_TRUE(Counter::destroyed);
}

using InterfaceTest = TwoProcessTest;

TEST_F(InterfaceTest, ProxyCallsStubInAnotherProcess) {
  binder_sim::RunAs(server_, [] {
    auto counter = ndk::SharedRefBase::make<Counter>();
    // The counter's shared pointer leaves scope here, and the registered binder keeps the object
    // alive for the client.
    ASSERT_EQ(AServiceManager_addService(counter->asBinder().get(), "corvane.test.counter"),
              EX_NONE);
  });
  binder_sim::RunAs(client_, [] {
    std::shared_ptr<ICounter> counter =
        ICounter::fromBinder(binder_sim::GetService("corvane.test.counter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(counter->isRemote());
    int32_t total = 0;
    // 2 and then 3 accumulate in the server's total, giving 5.
    EXPECT_TRUE(counter->add(2, &total).isOk());
    EXPECT_TRUE(counter->add(3, &total).isOk());
    EXPECT_EQ(total, 5);
    total = -1;
    // The error's exception code, number and message all cross the process boundary.
    ndk::ScopedAStatus error = counter->add(-4, &total);
    EXPECT_EQ(error.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(error.getServiceSpecificError(), 4);
    EXPECT_STREQ(error.getMessage(), "neg");
    EXPECT_EQ(total, -1);
    // Dump and shell commands reach the object's own methods.
    EXPECT_EQ(counter->dump(9, nullptr, 0), STATUS_OK);
    EXPECT_EQ(counter->dump(8, nullptr, 0), STATUS_BAD_VALUE);
    const char* argv[] = {"ping"};
    // The shell command reaches handleShellCommand with the single argument ping.
    EXPECT_EQ(binder_sim::HandleShellCommand(counter->asBinder().get(), 0, 1, 2, argv, 1),
              STATUS_OK);
    EXPECT_STREQ(AIBinder_Class_getFunctionName(CounterClass(), 1), "add");
  });
}

TEST_F(InterfaceTest, ProxyOfADescriptorTwinClassFallsBackToDescriptor) {
  // Another library's class with the same descriptor owns the object.
  AIBinder_Class* twin = ndk::ICInterface::defineClass(ICounter::descriptor, CounterOnTransact);
  binder_sim::RunAs(server_, [&] {
    auto counter = ndk::SharedRefBase::make<Counter>();
    AIBinder* binder = AIBinder_new(twin, static_cast<void*>(counter.get()));
    ASSERT_EQ(AServiceManager_addService(binder, "corvane.test.twin"), EX_NONE);
    // Locally, the twin class is not ours, so only the descriptor matches.
    std::shared_ptr<ICounter> local = ICounter::fromBinder(ndk::SpAIBinder(binder));
    ASSERT_NE(local, nullptr);
    // fromBinder returns a BpCounter here, but it wraps a local binder, so it does not report
    // remote.
    EXPECT_FALSE(local->isRemote());
  });
}

TEST(ScopedTest, WrappersReleaseWhatTheyHold) {
  ndk::SpAIBinder binder = MakeObject(nullptr);
  {
    ndk::SpAIBinder copy(binder);
    // Moving transfers the reference, so copy becomes null and the count stays 2.
    ndk::SpAIBinder moved(std::move(copy));
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
  }
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
  ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
  ndk::ScopedAIBinder_Weak moved_weak(std::move(weak));
  EXPECT_EQ(moved_weak.promote(), binder);
  // The moved-from weak wrapper holds nothing.
  EXPECT_EQ(weak.promote().get(), nullptr);
  ndk::ScopedAParcel parcel(AParcel_create());
  // A parcel holding the binder keeps a strong reference until the parcel is deleted.
  AParcel_writeStrongBinder(parcel.get(), binder.get());
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
  parcel.set(nullptr);
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
  ndk::ScopedAStatus status = ndk::ScopedAStatus::ok();
  // release hands the AStatus over to the caller, who must delete it.
  AStatus* released = status.release();
  EXPECT_EQ(status.get(), nullptr);
  AStatus_delete(released);
}

}  // namespace
}  // namespace binder_test
