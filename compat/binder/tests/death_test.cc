// Death of a simulated process: dead objects, death notices, unlinking.
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "test_service.h"

namespace binder_test {
namespace {

// What the death callbacks saw, per cookie.
struct Events {
  // Guards log and died_in, which the callbacks write while tests read them.
  pw::sync::Mutex mutex;
  std::vector<std::string> log PW_GUARDED_BY(mutex);
  // Pid of the process that was current when Died last ran; it stays 0 until a death is seen.
  pid_t died_in PW_GUARDED_BY(mutex) = 0;

  // A single instance is shared by every test; SetUp drains it so each test starts with an empty
  // log.
  static Events& Get() {
    static Events events;
    return events;
  }
  static void Died(void* cookie) {
    Events& e = Get();
    std::lock_guard lock(e.mutex);
    // The cookie is one of the fixture's one-letter strings, so its text names the link in the
    // log.
    e.log.push_back(std::string("died:") + static_cast<const char*>(cookie));
    e.died_in = binder_sim::Pid(*binder_sim::CurrentProcess());
  }
  static void Unlinked(void* cookie) {
    Events& e = Get();
    std::lock_guard lock(e.mutex);
    e.log.push_back(std::string("unlinked:") + static_cast<const char*>(cookie));
  }
  pid_t DiedIn() PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    return died_in;
  }
  // Swaps the log out, so each call returns only the entries added since the previous call.
  std::vector<std::string> Take() PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
};

class DeathTest : public TwoProcessTest {
 protected:
  void SetUp() override {
    TwoProcessTest::SetUp();
    // Drops entries left by an earlier test before this test's recipient is made.
    Events::Get().Take();
    recipient_.set(AIBinder_DeathRecipient_new(Events::Died));
    AIBinder_DeathRecipient_setOnUnlinked(recipient_.get(), Events::Unlinked);
  }

  ndk::ScopedAIBinder_DeathRecipient recipient_;
  // Cookies: their addresses tell links apart, and their contents are what the log records.
  char a_[2] = "a";
  char b_[2] = "b";
};

using Log = std::vector<std::string>;

TEST_F(DeathTest, KillFiresEachLinkOnceInTheObserverThenUnlinks) {
  ndk::SpAIBinder proxy = ServeToClient(nullptr);
  binder_sim::RunAs(client_, [&] {
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient_.get(), a_), STATUS_OK);
    // Both links use the same recipient and differ only by cookie.
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient_.get(), b_), STATUS_OK);
  });
  EXPECT_TRUE(AIBinder_isAlive(proxy.get()));
  binder_sim::KillProcess(server_);
  // Each link fires its death notice and then its unlink notice, in the order the links were made,
  // all before KillProcess returns.
  EXPECT_EQ(Events::Get().Take(), (Log{"died:a", "unlinked:a", "died:b", "unlinked:b"}));
  // The notices run in the client, the process that made the links.
  EXPECT_EQ(Events::Get().DiedIn(), kClientPid);
  EXPECT_FALSE(AIBinder_isAlive(proxy.get()));
  EXPECT_FALSE(binder_sim::IsAlive(*server_));
  // Nothing fires twice, and links to the dead object are refused (and over at once).
  binder_sim::KillProcess(server_);
  binder_sim::RunAs(client_, [&] {
    EXPECT_EQ(AIBinder_linkToDeath(proxy.get(), recipient_.get(), a_), STATUS_DEAD_OBJECT);
  });
  EXPECT_EQ(Events::Get().Take(), (Log{"unlinked:a"}));
  // Deleting the recipient now reports nothing, because none of its links remain.
  recipient_.set(nullptr);
  EXPECT_TRUE(Events::Get().Take().empty());
}

TEST_F(DeathTest, DeadObjectAnswersEveryCall) {
  ndk::SpAIBinder proxy = ServeToClient([](AIBinder*, transaction_code_t, const AParcel*,
                                           AParcel*) -> binder_status_t { return STATUS_OK; });
  binder_sim::KillProcess(server_);
  binder_sim::RunAs(client_, [&] {
    // Two-way calls, one-way calls, ping and dump all answer STATUS_DEAD_OBJECT.
    EXPECT_EQ(Call(proxy.get(), 1, nullptr, nullptr), STATUS_DEAD_OBJECT);
    EXPECT_EQ(Call(proxy.get(), 1, nullptr, nullptr, FLAG_ONEWAY), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_ping(proxy.get()), STATUS_DEAD_OBJECT);
    EXPECT_EQ(AIBinder_dump(proxy.get(), 1, nullptr, 0), STATUS_DEAD_OBJECT);
    // The class can no longer be asked for.
    static AIBinder_Class* other = AIBinder_Class_define(
        kDescriptor, [](void* a) { return a; }, [](void*) {}, OnTransact);
    // A class with the test descriptor can no longer be associated with the dead proxy.
    EXPECT_FALSE(AIBinder_associateClass(proxy.get(), other));
  });
}

TEST_F(DeathTest, KillReleasesCallerBlockedInHandler) {
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable cv;
  // entered tells the test the handler is running, and release lets the handler return; both are
  // guarded by mutex.
  bool entered = false, release = false;
  ndk::SpAIBinder proxy = ServeToClient(
      [&](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        // The handler stays here until the test sets release, so the kill below lands mid-call.
        cv.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return release; });
        return STATUS_OK;
      });
  binder_status_t result = STATUS_OK;
  // The call runs on its own thread because it blocks until the handler returns or the server is
  // killed.
  std::thread caller([&] {
    binder_sim::RunAs(client_, [&] { result = Call(proxy.get(), 1, nullptr, nullptr); });
  });
  {
    std::unique_lock lock(mutex);
    // The test waits until the handler is running, so the kill happens during the call.
    cv.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return entered; });
  }
  // The kill runs on its own thread, which leaves this thread free to release the handler after
  // checking the caller's result.
  std::thread killer([&] { binder_sim::KillProcess(server_); });
  // The caller is answered DEAD_OBJECT while the handler still runs.
  caller.join();
  EXPECT_EQ(result, STATUS_DEAD_OBJECT);
  {
    std::lock_guard lock(mutex);
    release = true;
    cv.notify_all();
  }
  killer.join();
}

TEST_F(DeathTest, UnlinkAndRecipientDeleteEndLinksWithoutNotice) {
  ndk::SpAIBinder proxy = ServeToClient(nullptr);
  binder_sim::RunAs(client_, [&] {
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient_.get(), a_), STATUS_OK);
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient_.get(), b_), STATUS_OK);
    // Unlinking fires only the unlink notice for that cookie, never the death notice.
    EXPECT_EQ(AIBinder_unlinkToDeath(proxy.get(), recipient_.get(), a_), STATUS_OK);
    EXPECT_EQ(Events::Get().Take(), (Log{"unlinked:a"}));
    // A second unlink of the same cookie finds no link.
    EXPECT_EQ(AIBinder_unlinkToDeath(proxy.get(), recipient_.get(), a_), STATUS_NAME_NOT_FOUND);
    // Deleting the recipient ends its remaining link, b, with an unlink notice.
    recipient_.set(nullptr);
    EXPECT_EQ(Events::Get().Take(), (Log{"unlinked:b"}));
  });
  binder_sim::KillProcess(server_);
  // No links remain, so the kill reports nothing.
  EXPECT_TRUE(Events::Get().Take().empty());
}

TEST_F(DeathTest, ReleasingTheProxyUnlinks) {
  ndk::SpAIBinder proxy = ServeToClient(nullptr);
  binder_sim::RunAs(client_, [&] {
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient_.get(), a_), STATUS_OK);
  });
  // Releasing the proxy ends its link with an unlink notice and removes the proxy from the client.
  proxy.set(nullptr);
  EXPECT_EQ(Events::Get().Take(), (Log{"unlinked:a"}));
  EXPECT_EQ(binder_sim::ProxyCount(*client_), 0u);
  binder_sim::KillProcess(server_);
  EXPECT_TRUE(Events::Get().Take().empty());
}

TEST_F(DeathTest, LocalObjectsCannotBeLinked) {
  binder_sim::RunAs(client_, [&] {
    ndk::SpAIBinder local = MakeObject(nullptr);
    // Only remote objects can be linked: a local object is refused with STATUS_INVALID_OPERATION
    // and a null one with STATUS_UNEXPECTED_NULL.
    EXPECT_EQ(AIBinder_linkToDeath(local.get(), recipient_.get(), a_), STATUS_INVALID_OPERATION);
    EXPECT_EQ(AIBinder_linkToDeath(nullptr, recipient_.get(), a_), STATUS_UNEXPECTED_NULL);
  });
  // The two refused links together leave a single unlinked:a entry.
  EXPECT_EQ(Events::Get().Take(), (Log{"unlinked:a"}));
  // A recipient needs a death callback; without one, no recipient is made.
  EXPECT_EQ(AIBinder_DeathRecipient_new(nullptr), nullptr);
}

TEST_F(DeathTest, ServicesOfADeadProcessAreDropped) {
  std::shared_ptr<std::atomic<bool>> destroyed;
  binder_sim::RunAs(server_, [&] {
    // The object leaves scope when this lambda ends, and the registry entry keeps it alive, as the
    // checks below show.
    ndk::SpAIBinder object = MakeObject(nullptr, &destroyed);
    ASSERT_EQ(AServiceManager_addService(object.get(), "corvane.test.dies"), EX_NONE);
  });
  EXPECT_NE(binder_sim::GetService("corvane.test.dies").get(), nullptr);
  EXPECT_FALSE(destroyed->load());
  // Killing the server drops its registry entry and destroys the object.
  binder_sim::KillProcess(server_);
  EXPECT_EQ(binder_sim::GetService("corvane.test.dies").get(), nullptr);
  EXPECT_TRUE(destroyed->load());
}

TEST_F(DeathTest, DroppingTheLastReferenceOfAProcessWithoutPoolKillsIt) {
  // lone is made without a thread pool, and the test keeps the only reference to it.
  auto lone = binder_sim::CreateProcess(3003, 3000);
  ndk::SpAIBinder proxy;
  binder_sim::RunAs(lone, [&] {
    ndk::SpAIBinder object = MakeObject(nullptr);
    ASSERT_EQ(AServiceManager_addService(object.get(), "corvane.test.lone"), EX_NONE);
  });
  binder_sim::RunAs(client_, [&] {
    proxy = binder_sim::GetService("corvane.test.lone");
    ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient_.get(), a_), STATUS_OK);
  });
  // Dropping that reference kills the process, which fires the client's link just as an explicit
  // kill does.
  lone.reset();
  EXPECT_EQ(Events::Get().Take(), (Log{"died:a", "unlinked:a"}));
  EXPECT_EQ(AIBinder_ping(proxy.get()), STATUS_DEAD_OBJECT);
}

}  // namespace
}  // namespace binder_test
