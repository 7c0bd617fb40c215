// Transactions between simulated processes: marshalling through parcels, binder translation,
// calling identity, one-way ordering, nested calls and the thread pool.
#include <android/binder_ibinder.h>
#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"
#include "test_service.h"

namespace binder_test {
namespace {

constexpr transaction_code_t kEcho = 1;

// Echoes an int32 and a string back, with the caller's pid and uid as the owner saw them.
binder_status_t EchoHandler(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
  if (code != kEcho) return STATUS_UNKNOWN_TRANSACTION;
  int32_t value = 0;
  std::string text;
  binder_status_t status = AParcel_readInt32(in, &value);
  if (status != STATUS_OK) return status;
  status = ndk::AParcel_readString(in, &text);
  if (status != STATUS_OK) return status;
  AParcel_writeInt32(out, value + 1);
  ndk::AParcel_writeString(out, text + "!");
  AParcel_writeInt32(out, AIBinder_getCallingPid());
  AParcel_writeInt32(out, static_cast<int32_t>(AIBinder_getCallingUid()));
  return STATUS_OK;
}

using TransactionTest = TwoProcessTest;

TEST_F(TransactionTest, ProxyParcelStubRoundTripCarriesCallerIdentity) {
  ndk::SpAIBinder proxy = ServeToClient(EchoHandler);
  ASSERT_TRUE(AIBinder_isRemote(proxy.get()));
  binder_sim::RunAs(client_, [&] {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(Call(
                  proxy.get(), kEcho,
                  [](AParcel* in) {
                    AParcel_writeInt32(in, 41);
                    ndk::AParcel_writeString(in, std::string("h\xc3\xa9llo"));
                  },
                  &reply),
              STATUS_OK);
    int32_t value = 0, pid = 0, uid = 0;
    std::string text;
    EXPECT_EQ(AParcel_readInt32(reply.get(), &value), STATUS_OK);
    EXPECT_EQ(ndk::AParcel_readString(reply.get(), &text), STATUS_OK);
    EXPECT_EQ(AParcel_readInt32(reply.get(), &pid), STATUS_OK);
    EXPECT_EQ(AParcel_readInt32(reply.get(), &uid), STATUS_OK);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(text, "h\xc3\xa9llo!");
    EXPECT_EQ(pid, kClientPid);
    EXPECT_EQ(uid, static_cast<int32_t>(kClientUid));
    // Outside a transaction the identity is the process's own.
    EXPECT_EQ(AIBinder_getCallingPid(), kClientPid);
    EXPECT_EQ(AIBinder_getCallingUid(), kClientUid);
    EXPECT_FALSE(AIBinder_isHandlingTransaction());
  });
}

TEST_F(TransactionTest, BindersInParcelsBecomeOwnObjectOrOneProxyPerProcess) {
  // The server keeps what it is sent and hands it back, and tells whether it got a proxy.
  ndk::SpAIBinder kept;
  ndk::SpAIBinder proxy = ServeToClient(
      [&](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) -> binder_status_t {
        AIBinder* received = nullptr;
        binder_status_t status = AParcel_readStrongBinder(in, &received);
        if (status != STATUS_OK) return status;
        kept.set(received);
        AParcel_writeBool(out, AIBinder_isRemote(received));
        AParcel_writeStrongBinder(out, received);
        return STATUS_OK;
      });
  binder_sim::RunAs(client_, [&] {
    ndk::SpAIBinder mine = MakeObject(nullptr);
    AIBinder* first_server_view = nullptr;
    for (int round = 0; round < 2; ++round) {
      ndk::ScopedAParcel reply;
      ASSERT_EQ(Call(
                    proxy.get(), kEcho,
                    [&](AParcel* in) { AParcel_writeStrongBinder(in, mine.get()); }, &reply),
                STATUS_OK);
      bool remote_at_server = false;
      AIBinder* back = nullptr;
      ASSERT_EQ(AParcel_readBool(reply.get(), &remote_at_server), STATUS_OK);
      ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &back), STATUS_OK);
      EXPECT_TRUE(remote_at_server);
      // The owner gets its own object back, not a proxy of a proxy.
      EXPECT_EQ(back, mine.get());
      AIBinder_decStrong(back);
      if (round == 0) first_server_view = kept.get();
      // One proxy per process and object.
      EXPECT_EQ(kept.get(), first_server_view);
    }
    EXPECT_EQ(binder_sim::ProxyCount(*server_), 1u);
  });
  // The server's proxy goes when its last reference does.
  kept.set(nullptr);
  EXPECT_EQ(binder_sim::ProxyCount(*server_), 0u);
}

TEST_F(TransactionTest, InterfaceTokenOfAnotherClassIsRefused) {
  ndk::SpAIBinder proxy = ServeToClient(EchoHandler);
  binder_sim::RunAs(client_, [&] {
    // A request parcel whose token names another interface.
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(proxy.get(), &in), STATUS_OK);
    AParcel_setDataPosition(in, 0);
    AParcel_writeInt32(in, 0);
    AParcel_writeInt32(in, -1);
    AParcel_writeInt32(in, ('V' << 24) | ('N' << 16) | ('D' << 8) | 'R');
    ndk::AParcel_writeString(in, std::string("corvane.test.IOther"));
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(proxy.get(), kEcho, &in, &out, 0), STATUS_BAD_TYPE);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
  });
}

TEST_F(TransactionTest, HandlerStatusIsTheTransactionResult) {
  ndk::SpAIBinder proxy = ServeToClient(
      [](AIBinder*, transaction_code_t code, const AParcel*, AParcel*) -> binder_status_t {
        return code == 7 ? STATUS_PERMISSION_DENIED : STATUS_UNKNOWN_TRANSACTION;
      });
  binder_sim::RunAs(client_, [&] {
    ndk::ScopedAParcel reply;
    EXPECT_EQ(Call(proxy.get(), 7, nullptr, &reply), STATUS_PERMISSION_DENIED);
    EXPECT_EQ(reply.get(), nullptr);
    EXPECT_EQ(Call(proxy.get(), 8, nullptr, &reply), STATUS_UNKNOWN_TRANSACTION);
  });
}

TEST_F(TransactionTest, StatusesCrossExactly) {
  struct Case {
    const char* name;
    std::function<AStatus*()> make;
    binder_status_t transact;
    binder_exception_t exception;
    int32_t service_specific;
    const char* message;
  };
  const Case cases[] = {
      {"ok", [] { return AStatus_newOk(); }, STATUS_OK, EX_NONE, 0, ""},
      {"exception", [] { return AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "bad"); },
       STATUS_OK, EX_ILLEGAL_STATE, 0, "bad"},
      {"service specific",
       [] { return AStatus_fromServiceSpecificErrorWithMessage(-5, "m\xc3\xbcsli"); }, STATUS_OK,
       EX_SERVICE_SPECIFIC, -5, "m\xc3\xbcsli"},
      // A transaction error in the status header becomes the transaction's own result.
      {"transport error", [] { return AStatus_fromStatus(STATUS_TIMED_OUT); }, STATUS_TIMED_OUT,
       EX_NONE, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::SpAIBinder proxy = ServeToClient(
        [&](AIBinder*, transaction_code_t, const AParcel*, AParcel* out) -> binder_status_t {
          ndk::ScopedAStatus status(c.make());
          return AParcel_writeStatusHeader(out, status.get());
        });
    binder_sim::RunAs(client_, [&] {
      ndk::ScopedAParcel reply;
      ASSERT_EQ(Call(proxy.get(), kEcho, nullptr, &reply), c.transact);
      if (c.transact != STATUS_OK) return;
      ndk::ScopedAStatus status;
      ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
      EXPECT_EQ(status.getExceptionCode(), c.exception);
      EXPECT_EQ(status.getServiceSpecificError(), c.service_specific);
      EXPECT_STREQ(status.getMessage(), c.message);
    });
  }
}

// A gate the test opens once, and a record of what ran, in order.
struct Recorder {
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable cv;
  bool open PW_GUARDED_BY(mutex) = false;
  std::vector<int32_t> seen PW_GUARDED_BY(mutex);
  pid_t pid_seen PW_GUARDED_BY(mutex) = 0;

  void WaitOpen() PW_LOCKS_EXCLUDED(mutex) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return open; });
  }
  void Open() PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void Add(int32_t value) PW_LOCKS_EXCLUDED(mutex) {
    std::lock_guard lock(mutex);
    seen.push_back(value);
    cv.notify_all();
  }
  void WaitFor(size_t count) PW_LOCKS_EXCLUDED(mutex) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return seen.size() >= count; });
  }
};

TEST_F(TransactionTest, OneWayCallsDoNotBlockAndKeepTheirOrder) {
  Recorder recorder;
  binder_sim::RunAs(server_, [] { ABinderProcess_setThreadPoolMaxThreadCount(4); });
  ndk::SpAIBinder proxy = ServeToClient(
      [&](AIBinder*, transaction_code_t, const AParcel* in, AParcel*) -> binder_status_t {
        int32_t value = 0;
        AParcel_readInt32(in, &value);
        if (value == 0) recorder.WaitOpen();  // the first call holds the object up
        {
          std::lock_guard lock(recorder.mutex);
          recorder.pid_seen = AIBinder_getCallingPid();
        }
        recorder.Add(value);
        return STATUS_OK;
      });
  constexpr int kCalls = 50;
  binder_sim::RunAs(client_, [&] {
    for (int32_t i = 0; i < kCalls; ++i) {
      ndk::ScopedAParcel reply;
      // Returns although the server is stuck in the first call.
      ASSERT_EQ(Call(
                    proxy.get(), kEcho, [i](AParcel* in) { AParcel_writeInt32(in, i); }, &reply,
                    FLAG_ONEWAY | FLAG_PRIVATE_VENDOR),
                STATUS_OK);
      ASSERT_NE(reply.get(), nullptr);
      EXPECT_EQ(AParcel_getDataSize(reply.get()), 0);
    }
  });
  {
    std::lock_guard lock(recorder.mutex);
    EXPECT_TRUE(recorder.seen.empty());
  }
  recorder.Open();
  recorder.WaitFor(kCalls);
  std::vector<int32_t> expected(kCalls);
  for (int32_t i = 0; i < kCalls; ++i) expected[i] = i;
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.seen, expected);
  EXPECT_EQ(recorder.pid_seen, kClientPid);
}

TEST_F(TransactionTest, CallBackIntoWaitingCallerRunsOnItsThread) {
  // The client passes a callback object; the server, with one pool thread, calls it two-way
  // while the client waits. The callback runs on the client's waiting thread.
  binder_sim::RunAs(server_, [] { ABinderProcess_setThreadPoolMaxThreadCount(1); });
  ndk::SpAIBinder proxy = ServeToClient(
      [](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) -> binder_status_t {
        AIBinder* callback = nullptr;
        binder_status_t status = AParcel_readStrongBinder(in, &callback);
        if (status != STATUS_OK) return status;
        ndk::SpAIBinder held(callback);
        EXPECT_TRUE(AIBinder_associateClass(callback, TestClass()));
        ndk::ScopedAParcel reply;
        status = Call(
            callback, kEcho, [](AParcel* p) { AParcel_writeInt32(p, 5); }, &reply);
        if (status != STATUS_OK) return status;
        int32_t value = 0;
        AParcel_readInt32(reply.get(), &value);
        return AParcel_writeInt32(out, value * 10);
      });
  binder_sim::RunAs(client_, [&] {
    std::thread::id caller_thread = std::this_thread::get_id();
    std::thread::id callback_thread;
    pid_t callback_caller = 0;
    ndk::SpAIBinder callback = MakeObject(
        [&](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) -> binder_status_t {
          callback_thread = std::this_thread::get_id();
          callback_caller = AIBinder_getCallingPid();
          int32_t value = 0;
          AParcel_readInt32(in, &value);
          return AParcel_writeInt32(out, value + 1);
        });
    ndk::ScopedAParcel reply;
    ASSERT_EQ(Call(
                  proxy.get(), kEcho,
                  [&](AParcel* in) { AParcel_writeStrongBinder(in, callback.get()); }, &reply),
              STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(AParcel_readInt32(reply.get(), &value), STATUS_OK);
    EXPECT_EQ(value, 60);
    EXPECT_EQ(callback_thread, caller_thread);
    EXPECT_EQ(callback_caller, kServerPid);
    // Back outside the callback, the identity is the client's own again.
    EXPECT_EQ(AIBinder_getCallingPid(), kClientPid);
  });
}

TEST_F(TransactionTest, ConcurrentCallersAllGetTheirOwnReplies) {
  binder_sim::RunAs(server_, [] { ABinderProcess_setThreadPoolMaxThreadCount(3); });
  ndk::SpAIBinder proxy = ServeToClient(EchoHandler);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      binder_sim::RunAs(client_, [&] {
        for (int32_t i = 0; i < 50; ++i) {
          ndk::ScopedAParcel reply;
          int32_t sent = t * 1000 + i;
          if (Call(
                  proxy.get(), kEcho,
                  [&](AParcel* in) {
                    AParcel_writeInt32(in, sent);
                    ndk::AParcel_writeString(in, std::string("x"));
                  },
                  &reply) != STATUS_OK) {
            ++failures;
            continue;
          }
          int32_t got = 0;
          AParcel_readInt32(reply.get(), &got);
          if (got != sent + 1) ++failures;
        }
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// As on a device, the thread startThreadPool starts is not counted in the maximum: a pool whose
// maximum is one serves two calls at once, so one slow call does not hold up the next.
TEST_F(TransactionTest, PoolOfOneThreadServesTwoCallsAtOnce) {
  binder_sim::RunAs(server_, [] { ABinderProcess_setThreadPoolMaxThreadCount(1); });
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable cv;
  int running = 0;
  ndk::SpAIBinder proxy = ServeToClient(
      [&](AIBinder*, transaction_code_t, const AParcel*, AParcel* out) -> binder_status_t {
        std::unique_lock lock(mutex);
        ++running;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return running >= 2; });
        return AParcel_writeInt32(out, running);
      });
  std::vector<int32_t> seen(2);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < seen.size(); ++i) {
    callers.emplace_back([&, i] {
      binder_sim::RunAs(client_, [&] {
        ndk::ScopedAParcel reply;
        if (Call(proxy.get(), kEcho, nullptr, &reply) == STATUS_OK) {
          AParcel_readInt32(reply.get(), &seen[i]);
        }
      });
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(seen, std::vector<int32_t>({2, 2}));
}

TEST_F(TransactionTest, CallsOnOwnObjectRunOnTheCallingThread) {
  binder_sim::RunAs(client_, [&] {
    std::thread::id ran_on;
    ndk::SpAIBinder local = MakeObject(
        [&](AIBinder*, transaction_code_t, const AParcel* in, AParcel* out) -> binder_status_t {
          ran_on = std::this_thread::get_id();
          int32_t value = 0;
          AParcel_readInt32(in, &value);
          return AParcel_writeInt32(out, value * 2);
        });
    EXPECT_FALSE(AIBinder_isRemote(local.get()));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(Call(
                  local.get(), kEcho, [](AParcel* in) { AParcel_writeInt32(in, 21); }, &reply),
              STATUS_OK);
    int32_t value = 0;
    ASSERT_EQ(AParcel_readInt32(reply.get(), &value), STATUS_OK);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  });
}

TEST_F(TransactionTest, DumpRunsOnTheOwnerSide) {
  static pid_t dumped_in = 0;
  static std::vector<std::string> dumped_args;
  AIBinder_Class* clazz = TestClass();
  AIBinder_Class_setOnDump(clazz,
                           [](AIBinder*, int fd, const char** args, uint32_t n) -> binder_status_t {
                             dumped_in = binder_sim::Pid(*binder_sim::CurrentProcess());
                             if (fd == 3) dumped_args.assign(args, args + n);
                             return fd == 3 ? STATUS_OK : STATUS_BAD_VALUE;
                           });
  ndk::SpAIBinder proxy = ServeToClient(EchoHandler);
  binder_sim::RunAs(client_, [&] {
    const char* args[] = {"--all", "-v"};
    EXPECT_EQ(AIBinder_dump(proxy.get(), 3, args, 2), STATUS_OK);
    EXPECT_EQ(AIBinder_dump(proxy.get(), 4, nullptr, 0), STATUS_BAD_VALUE);
  });
  AIBinder_Class_setOnDump(clazz, nullptr);
  EXPECT_EQ(dumped_in, kServerPid);
  EXPECT_EQ(dumped_args, (std::vector<std::string>{"--all", "-v"}));
}

}  // namespace
}  // namespace binder_test
