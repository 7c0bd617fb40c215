// Binder calls between real processes: this test program and copies of binder_peer, started with
// fork and exec, some under another uid.
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <binder_sim/process.h>
#include <corvane/test_root.h>
#include <corvane/unix_socket_path.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane_testing/log_capture.h"
#include "peer_service.h"
#include "wire.h"

namespace {

using binder_peer::Call;
using namespace std::chrono_literals;

// A running binder_peer whose standard output the test reads line by line.
class Peer {
 public:
  Peer(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt, gid_t gid = 0) {
    args.insert(args.begin(), BINDER_PEER);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    android::base::unique_fd read_end;
    android::base::unique_fd write_end;
    if (!android::base::Pipe(&read_end, &write_end)) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(write_end.get(), STDOUT_FILENO);
      if (uid) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*uid) != 0) _exit(126);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    write_end.reset();
    out_ = std::move(read_end);
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t pid() const { return pid_; }

  // The next line, or "" when none comes in time.
  std::string ReadLine(std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd fds{out_.get(), POLLIN, 0};
      if (poll(&fds, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      ssize_t n = read(out_.get(), chunk, sizeof(chunk));
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

  int Wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  android::base::unique_fd out_;
  std::string buffer_;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A line an earlier test of this program logged must not hold back the one this test waits
    // for.
    binder_sim::ResetLogRateLimits();
    // Peers under other uids must reach the registry below the root.
    ASSERT_EQ(chmod(root_.dir().c_str(), 0755), 0);
    ABinderProcess_startThreadPool();
  }

  ndk::SpAIBinder WaitForPeerService(const std::string& name) {
    ndk::SpAIBinder service(AServiceManager_waitForService(name.c_str()));
    EXPECT_NE(service.get(), nullptr);
    if (service.get() != nullptr) {
      EXPECT_TRUE(AIBinder_isRemote(service.get()));
      EXPECT_TRUE(AIBinder_associateClass(service.get(), binder_peer::ServiceClass()));
    }
    return service;
  }

  static std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  }

  corvane::testing::TempRoot root_;
};

TEST_F(ProcessTest, TwoWayCallCarriesArgumentsResultsAndTheKernelsCallerIdentity) {
  Peer service({"serve", "vendor.corvane.IPeer/default"});
  ASSERT_EQ(service.ReadLine(), "ready");
  ndk::SpAIBinder proxy = WaitForPeerService("vendor.corvane.IPeer/default");
  ndk::ScopedAParcel reply;
  ASSERT_EQ(Call(
                proxy.get(), binder_peer::kEcho,
                [](AParcel* in) {
                  AParcel_writeInt32(in, 6);
                  ndk::AParcel_writeString(in, std::string("seven"));
                },
                &reply),
            STATUS_OK);
  int32_t x = 0, uid = -1, pid = 0;
  std::string s;
  EXPECT_EQ(AParcel_readInt32(reply.get(), &x), STATUS_OK);
  EXPECT_EQ(ndk::AParcel_readString(reply.get(), &s), STATUS_OK);
  EXPECT_EQ(AParcel_readInt32(reply.get(), &uid), STATUS_OK);
  EXPECT_EQ(AParcel_readInt32(reply.get(), &pid), STATUS_OK);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(s, "seven");
  EXPECT_EQ(uid, static_cast<int32_t>(getuid()));
  EXPECT_EQ(pid, getpid());

  // One proxy per remote object in a process, however often it is looked up.
  ndk::SpAIBinder again(AServiceManager_checkService("vendor.corvane.IPeer/default"));
  EXPECT_EQ(again.get(), proxy.get());
  EXPECT_EQ(AIBinder_ping(proxy.get()), STATUS_OK);

  // The interface descriptor is checked: a class of another interface does not fit the proxy,
  // and a transaction whose token names another interface is refused by the service.
  EXPECT_FALSE(AIBinder_associateClass(proxy.get(), binder_peer::CallbackClass()));
  AParcel* in = nullptr;
  ndk::SpAIBinder wrong(AServiceManager_checkService("vendor.corvane.IPeer/default"));
  ASSERT_EQ(AIBinder_prepareTransaction(wrong.get(), &in), STATUS_OK);
  AParcel_setDataPosition(in, 0);
  ndk::AParcel_writeString(in, std::string("not a token"));
  AParcel* out = nullptr;
  EXPECT_EQ(AIBinder_transact(wrong.get(), binder_peer::kEcho, &in, &out, 0), STATUS_BAD_TYPE);
}

TEST_F(ProcessTest, ThirdProcessUnderAnotherUidInTheGroupIsServedOthersAreRefused) {
  Peer service({"serve", "corvane.test.peer"});
  ASSERT_EQ(service.ReadLine(), "ready");
  // The registry entry allows the registering user (root here) and its group (0).
  Peer member({"call", "corvane.test.peer"}, 4242, 0);
  std::vector<std::string> echo = Words(member.ReadLine());
  ASSERT_EQ(echo.size(), 5u);
  EXPECT_EQ(echo[0], "echo");
  EXPECT_EQ(echo[1], "42");
  EXPECT_EQ(echo[2], "from-peer");
  EXPECT_EQ(echo[3], "4242");
  EXPECT_EQ(echo[4], std::to_string(member.pid()));
  EXPECT_EQ(WEXITSTATUS(member.Wait()), 0);

  // A registered service this user may not reach is told apart from one nobody registered.
  Peer stranger({"call", "corvane.test.peer"}, 4243, 4343);
  EXPECT_EQ(stranger.ReadLine(), "refused");
  EXPECT_EQ(WEXITSTATUS(stranger.Wait()), 3);
  Peer lost({"call", "corvane.test.nobody"}, 4243, 4343);
  EXPECT_EQ(lost.ReadLine(), "not-registered");
  EXPECT_EQ(WEXITSTATUS(lost.Wait()), 3);
}

TEST_F(ProcessTest, OneWayCallsKeepTheirOrderAndNeverWaitForTheService) {
  Peer service({"serve", "corvane.test.oneway"});
  ASSERT_EQ(service.ReadLine(), "ready");
  ndk::SpAIBinder proxy = WaitForPeerService("corvane.test.oneway");
  constexpr int kCalls = 300;
  // The first call holds the service's thread until the gate opens; the rest queue behind it.
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(Call(
                  proxy.get(), binder_peer::kRecord,
                  [i](AParcel* in) { AParcel_writeInt32(in, i); }, nullptr, FLAG_ONEWAY),
              STATUS_OK);
  }
  ndk::ScopedAParcel reply;
  ASSERT_EQ(Call(
                proxy.get(), binder_peer::kRecorded, [](AParcel* in) { AParcel_writeInt32(in, 0); },
                &reply),
            STATUS_OK);
  std::vector<int32_t> recorded;
  ASSERT_EQ(ndk::AParcel_readVector(reply.get(), &recorded), STATUS_OK);
  EXPECT_TRUE(recorded.empty()) << "every one-way call returned while the first still ran";
  ASSERT_EQ(Call(proxy.get(), binder_peer::kOpenGate, nullptr), STATUS_OK);
  ASSERT_EQ(Call(
                proxy.get(), binder_peer::kRecorded,
                [](AParcel* in) { AParcel_writeInt32(in, kCalls); }, &reply),
            STATUS_OK);
  ASSERT_EQ(ndk::AParcel_readVector(reply.get(), &recorded), STATUS_OK);
  std::vector<int32_t> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(recorded, expected);
}

// A one-way call that returned OK is delivered even when its process ends at once: what the
// socket would not take waits in the connection's queue, and the process waits for it on exit.
TEST_F(ProcessTest, OneWayCallsQueuedAtExitAreDelivered) {
  Peer service({"serve", "corvane.test.flood"});
  ASSERT_EQ(service.ReadLine(), "ready");
  Peer sender({"flood", "corvane.test.flood", "20000"});
  ASSERT_EQ(sender.ReadLine(), "connected");
  int status = 0;
  ASSERT_EQ(waitpid(sender.pid(), &status, WUNTRACED), sender.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  // The service reads nothing while stopped, so the sender's socket fills.
  ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
  ASSERT_EQ(kill(sender.pid(), SIGCONT), 0);
  EXPECT_EQ(sender.ReadLine(), "sent");
  ASSERT_EQ(kill(service.pid(), SIGCONT), 0);
  status = sender.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  ndk::SpAIBinder proxy = WaitForPeerService("corvane.test.flood");
  ndk::ScopedAParcel reply;
  ASSERT_EQ(Call(
                proxy.get(), binder_peer::kRecorded,
                [](AParcel* in) { AParcel_writeInt32(in, 64); }, &reply),
            STATUS_OK);
  std::vector<int32_t> recorded;
  ASSERT_EQ(ndk::AParcel_readVector(reply.get(), &recorded), STATUS_OK);
  std::vector<int32_t> expected(64);
  for (int32_t i = 0; i < 64; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(recorded, expected);
}

TEST_F(ProcessTest, CallbackObjectIsCalledBackOneWayAndNestedOnTheWaitingThread) {
  Peer service({"serve", "corvane.test.callbacks"});
  ASSERT_EQ(service.ReadLine(), "ready");
  ndk::SpAIBinder proxy = WaitForPeerService("corvane.test.callbacks");
  ndk::SpAIBinder callback(AIBinder_new(binder_peer::CallbackClass(), nullptr));
  ASSERT_EQ(Call(proxy.get(), binder_peer::kSetCallback,
                 [&](AParcel* in) { AParcel_writeStrongBinder(in, callback.get()); }),
            STATUS_OK);
  ASSERT_EQ(
      Call(proxy.get(), binder_peer::kNotify, [](AParcel* in) { AParcel_writeInt32(in, 50); }),
      STATUS_OK);
  binder_peer::State& state = binder_peer::GetState();
  ASSERT_TRUE(state.WaitFor(
      [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state.mutex) { return state.seqs.size() >= 50; }));
  {
    std::lock_guard lock(state.mutex);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(state.seqs[static_cast<size_t>(i)], i);
  }
  // The service calls back while this thread waits for it: the callback runs on this thread.
  ndk::ScopedAParcel reply;
  ASSERT_EQ(Call(proxy.get(), binder_peer::kCallBackNested, nullptr, &reply), STATUS_OK);
  int32_t tid = 0;
  ASSERT_EQ(AParcel_readInt32(reply.get(), &tid), STATUS_OK);
  EXPECT_EQ(tid, binder_peer::ThreadId());
  // A call back that fails leaves the call it came from standing.
  ASSERT_EQ(Call(proxy.get(), binder_peer::kCallBackRefused, nullptr, &reply), STATUS_OK);
  int32_t refused = 0;
  ASSERT_EQ(AParcel_readInt32(reply.get(), &refused), STATUS_OK);
  EXPECT_EQ(refused, STATUS_DEAD_OBJECT);

  // The service hands this process's own object back: it comes back as the object itself.
  ASSERT_EQ(Call(proxy.get(), binder_peer::kGetCallback, nullptr, &reply), STATUS_OK);
  ndk::SpAIBinder returned;
  ASSERT_EQ(ndk::AParcel_readRequiredStrongBinder(reply.get(), &returned), STATUS_OK);
  EXPECT_EQ(returned.get(), callback.get());

  // A third process gets the callback from the service and calls this process directly.
  Peer forwarder({"forward", "corvane.test.callbacks"});
  EXPECT_EQ(forwarder.ReadLine(), "forwarded " + std::to_string(forwarder.pid()));

  // This thread calls the relay, the relay calls the service, the service calls the callback:
  // the callback still runs on this thread, which waits at the head of the chain.
  Peer relay({"relay", "corvane.test.callbacks", "corvane.test.relay"});
  ASSERT_EQ(relay.ReadLine(), "ready");
  ndk::SpAIBinder relay_proxy(AServiceManager_waitForService("corvane.test.relay"));
  ASSERT_NE(relay_proxy.get(), nullptr);
  ASSERT_TRUE(AIBinder_associateClass(relay_proxy.get(), binder_peer::RelayClass()));
  ASSERT_EQ(Call(relay_proxy.get(), 1, nullptr, &reply), STATUS_OK);
  ASSERT_EQ(AParcel_readInt32(reply.get(), &tid), STATUS_OK);
  EXPECT_EQ(tid, binder_peer::ThreadId());
}

// The service passes on an object and drops its own reference as soon as its reply is sent; the
// release it sends then must not let the owner drop the object before the receiver holds it.
TEST_F(ProcessTest, ObjectPassedOnAndDroppedAtOnceStaysUsable) {
  Peer service({"serve", "corvane.test.handoff"});
  ASSERT_EQ(service.ReadLine(), "ready");
  ndk::SpAIBinder proxy = WaitForPeerService("corvane.test.handoff");
  ndk::SpAIBinder callback(AIBinder_new(binder_peer::CallbackClass(), nullptr));
  auto set_callback = [&] {
    return Call(proxy.get(), binder_peer::kSetCallback,
                [&](AParcel* in) { AParcel_writeStrongBinder(in, callback.get()); });
  };
  // Back to its owner: it comes back as the object itself.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(set_callback(), STATUS_OK);
    ndk::ScopedAParcel reply;
    ASSERT_EQ(Call(proxy.get(), binder_peer::kTakeCallback, nullptr, &reply), STATUS_OK) << i;
    ndk::SpAIBinder returned;
    ASSERT_EQ(ndk::AParcel_readRequiredStrongBinder(reply.get(), &returned), STATUS_OK) << i;
    EXPECT_EQ(returned.get(), callback.get());
  }
  // To a third process, the service letting go of it at once.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(set_callback(), STATUS_OK);
    Peer taker({"take", "corvane.test.handoff"});
    EXPECT_EQ(taker.ReadLine(), "forwarded " + std::to_string(taker.pid())) << i;
  }
}

// A one-way call that passes a third process's object on (this process passes A's callback to
// C and lets go of it at once) keeps the object alive until C has it.
TEST_F(ProcessTest, OneWayCallHandsAThirdProcesssObjectOn) {
  ndk::SpAIBinder service(AIBinder_new(binder_peer::ServiceClass(), nullptr));
  ASSERT_EQ(AServiceManager_addService(service.get(), "corvane.test.hand-on"), EX_NONE);
  binder_peer::State& state = binder_peer::GetState();
  auto take_callback = [&] {
    std::lock_guard lock(state.mutex);
    ndk::SpAIBinder callback = state.callback;
    state.callback.set(nullptr);
    return callback;
  };
  Peer a({"callback", "corvane.test.hand-on"});
  ASSERT_EQ(a.ReadLine(), "ready");
  ndk::SpAIBinder a_callback = take_callback();
  Peer c({"callback", "corvane.test.hand-on"});
  ASSERT_EQ(c.ReadLine(), "ready");
  ndk::SpAIBinder c_callback = take_callback();
  ASSERT_NE(a_callback.get(), nullptr);
  ASSERT_NE(c_callback.get(), nullptr);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(Call(
                  c_callback.get(), binder_peer::kCallbackHandOn,
                  [&](AParcel* in) { AParcel_writeStrongBinder(in, a_callback.get()); }, nullptr,
                  FLAG_ONEWAY),
              STATUS_OK);
    if (i == 4) a_callback.set(nullptr);
    EXPECT_EQ(c.ReadLine(), "took " + std::to_string(c.pid())) << i;
  }
}

// A service whose pool maximum is one, started and joined by its main thread, runs calls from
// many threads of a client on at most three threads (the maximum, the started thread and the
// joined one), though each calling thread has its own connection.
TEST_F(ProcessTest, PoolOfOneThreadRunsAtMostThreeCallsAtOnce) {
  Peer service({"serve-one", "corvane.test.one"});
  ASSERT_EQ(service.ReadLine(), "ready");
  ndk::SpAIBinder proxy = WaitForPeerService("corvane.test.one");
  std::atomic<int> most{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        ndk::ScopedAParcel reply;
        int32_t seen = 0;
        if (Call(proxy.get(), binder_peer::kMostAtOnce, nullptr, &reply) != STATUS_OK ||
            AParcel_readInt32(reply.get(), &seen) != STATUS_OK) {
          ++failures;
        }
        // Raised only: a plain load and store could lower it past another caller's larger value.
        int known = most.load();
        while (seen > known && !most.compare_exchange_weak(known, seen)) {
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(most.load(), 3);
}

TEST_F(ProcessTest, KilledClientFiresTheServicesDeathRecipient) {
  ndk::SpAIBinder service(AIBinder_new(binder_peer::ServiceClass(), nullptr));
  ASSERT_EQ(AServiceManager_addService(service.get(), "corvane.test.here"), EX_NONE);
  binder_peer::State& state = binder_peer::GetState();
  int deaths = 0;
  {
    std::lock_guard lock(state.mutex);
    deaths = state.callback_deaths;
  }
  Peer client({"callback", "corvane.test.here"});
  ASSERT_EQ(client.ReadLine(), "ready");
  ndk::SpAIBinder callback;
  {
    std::lock_guard lock(state.mutex);
    callback = state.callback;
  }
  ASSERT_NE(callback.get(), nullptr);
  EXPECT_TRUE(AIBinder_isAlive(callback.get()));
  client.Kill();
  EXPECT_TRUE(state.WaitFor([&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state.mutex) {
    return state.callback_deaths == deaths + 1;
  }));
  EXPECT_FALSE(AIBinder_isAlive(callback.get()));
  EXPECT_EQ(Call(callback.get(), binder_peer::kCallbackTid, nullptr), STATUS_DEAD_OBJECT);
}

struct DeathFlag {
  pw::sync::Mutex mutex;
  pw::sync::ConditionVariable changed;
  int died PW_GUARDED_BY(mutex) = 0;
};

TEST_F(ProcessTest, KilledServiceGivesDeadObjectFiresDeathAndIsFoundAgainAfterRestart) {
  auto service = std::make_unique<Peer>(std::vector<std::string>{"serve", "corvane.test.restart"});
  ASSERT_EQ(service->ReadLine(), "ready");
  ndk::SpAIBinder proxy = WaitForPeerService("corvane.test.restart");
  DeathFlag flag;
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void* cookie) {
    auto* f = static_cast<DeathFlag*>(cookie);
    std::lock_guard lock(f->mutex);
    ++f->died;
    f->changed.notify_all();
  }));
  ASSERT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), &flag), STATUS_OK);
  service->Kill();
  {
    std::unique_lock lock(flag.mutex);
    EXPECT_TRUE(flag.changed.wait_for(
        lock, 20s, [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(flag.mutex) { return flag.died == 1; }));
  }
  EXPECT_EQ(Call(proxy.get(), binder_peer::kEcho, nullptr), STATUS_DEAD_OBJECT);
  EXPECT_EQ(AIBinder_linkToDeath(proxy.get(), recipient.get(), &flag), STATUS_DEAD_OBJECT);
  EXPECT_EQ(AServiceManager_checkService("corvane.test.restart"), nullptr);

  service = std::make_unique<Peer>(std::vector<std::string>{"serve", "corvane.test.restart"});
  ASSERT_EQ(service->ReadLine(), "ready");
  ndk::SpAIBinder restarted = WaitForPeerService("corvane.test.restart");
  EXPECT_NE(restarted.get(), proxy.get());
  ndk::ScopedAParcel reply;
  EXPECT_EQ(Call(
                restarted.get(), binder_peer::kEcho,
                [](AParcel* in) {
                  AParcel_writeInt32(in, 1);
                  ndk::AParcel_writeString(in, std::string("x"));
                },
                &reply),
            STATUS_OK);
}

// Speaks the wire format by hand to a serving peer.
class RawPeer {
 public:
  explicit RawPeer(const std::string& socket_path) {
    fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    connected_ = corvane::UnixSocketPath(socket_path).Connect(fd_.get()) == 0;
  }
  bool connected() const { return connected_; }

  void SendBytes(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void Send(const binder_wire::Message& message) { SendBytes(binder_wire::Encode(message)); }
  // Names this end: a new endpoint unless one is given; returns the name.
  std::string Hello(binder_wire::Type type = binder_wire::Type::kHello, std::string endpoint = "") {
    static int count = 0;
    if (endpoint.empty()) {
      char nonce[17];
      std::snprintf(nonce, sizeof(nonce), "%016x", ++count);
      endpoint = std::to_string(getpid()) + "." + nonce;
    }
    binder_wire::Message hello;
    hello.type = type;
    hello.endpoint = endpoint;
    Send(hello);
    return endpoint;
  }

  // The next frame; nothing when the peer closed the connection or sent none in time.
  std::optional<binder_wire::Message> Next() {
    std::vector<uint8_t> header(binder_wire::kHeaderBytes);
    if (!ReadExactly(header.data(), header.size())) return std::nullopt;
    binder_wire::Type type;
    std::optional<uint32_t> size = binder_wire::DecodeHeader(header.data(), &type);
    if (!size) return std::nullopt;
    std::vector<uint8_t> body(*size);
    if (!ReadExactly(body.data(), body.size())) return std::nullopt;
    return binder_wire::DecodeBody(type, body.data(), body.size());
  }

  // Whether anything (a frame, or the end) arrives within the timeout.
  bool Readable(std::chrono::milliseconds timeout) {
    pollfd fds{fd_.get(), POLLIN, 0};
    return poll(&fds, 1, static_cast<int>(timeout.count())) > 0;
  }

  // Whether the other side closes the connection (what it sent before is skipped).
  bool Closed() {
    for (;;) {
      pollfd fds{fd_.get(), POLLIN, 0};
      if (poll(&fds, 1, 20000) <= 0) return false;
      char chunk[512];
      if (recv(fd_.get(), chunk, sizeof(chunk), 0) <= 0) return true;
    }
  }

 private:
  bool ReadExactly(uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size) {
      pollfd fds{fd_.get(), POLLIN, 0};
      if (poll(&fds, 1, 20000) <= 0) return false;
      ssize_t n = recv(fd_.get(), out + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  android::base::unique_fd fd_;
  bool connected_ = false;
};

binder_wire::Message Transaction(uint64_t id, uint64_t object, uint32_t code,
                                 std::vector<uint8_t> data = {}) {
  binder_wire::Message message;
  message.type = binder_wire::Type::kTransaction;
  message.transaction_id = id;
  message.object = object;
  message.code = code;
  message.parcel.data = std::move(data);
  return message;
}

// Asks the serving peer for `service` over `raw`; its answer.
std::optional<binder_wire::Message> AskForService(RawPeer& raw, const std::string& service) {
  AParcel* name = AParcel_create();
  ndk::AParcel_writeString(name, service);
  std::vector<uint8_t> name_bytes(static_cast<size_t>(AParcel_getDataSize(name)));
  AParcel_marshal(name, name_bytes.data(), 0, name_bytes.size());
  AParcel_delete(name);
  raw.Send(Transaction(1, 0, binder_wire::kGetServiceCode, name_bytes));
  return raw.Next();
}

// The object the serving peer hands `raw` for `service` (the context object when refused).
uint64_t LookUp(RawPeer& raw, const std::string& service) {
  std::optional<binder_wire::Message> found = AskForService(raw, service);
  if (!found || found->status != STATUS_OK || found->parcel.objects.size() != 1) {
    return binder_wire::kContextObject;
  }
  return found->parcel.objects[0].id;
}

TEST_F(ProcessTest, BadTransportInputIsRefusedAndTheServiceStaysUp) {
  Peer service({"serve", "corvane.test.raw", "300"});
  ASSERT_EQ(service.ReadLine(), "ready");
  std::string path = root_.Path("/dev/socket/binder/services/corvane.test.raw");

  // Within well-formed frames: each bad request gets an error status, the connection stays.
  RawPeer raw(path);
  ASSERT_TRUE(raw.connected());
  const std::string endpoint = raw.Hello();
  std::optional<binder_wire::Message> hello = raw.Next();
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->type, binder_wire::Type::kHello);
  const uint64_t object = LookUp(raw, "corvane.test.raw");
  ASSERT_NE(object, binder_wire::kContextObject);

  struct Case {
    const char* what;
    binder_wire::Message message;
    binder_status_t expected;
  };
  binder_wire::Message forged_handle =
      Transaction(3, object, binder_peer::kEcho, std::vector<uint8_t>(16, 0));
  forged_handle.parcel.objects.push_back(
      {0, binder_wire::ObjectKind::kReceiverObject, object + 1000, "", 0});
  binder_wire::Message unknown_flags = Transaction(6, object, binder_peer::kEcho);
  unknown_flags.flags = 0x4000;
  std::vector<Case> cases = {
      {"an object never handed out", Transaction(2, object + 77, binder_peer::kEcho),
       STATUS_DEAD_OBJECT},
      {"a handle of the receiver it never gave", forged_handle, STATUS_BAD_VALUE},
      {"a code outside the user range", Transaction(4, object, 0), STATUS_UNKNOWN_TRANSACTION},
      {"a truncated parcel without the interface token",
       Transaction(5, object, binder_peer::kEcho, {1, 2}), STATUS_BAD_TYPE},
      {"flags nobody knows", unknown_flags, STATUS_BAD_VALUE},
      {"an unknown service", Transaction(7, 0, binder_wire::kGetServiceCode), STATUS_BAD_VALUE},
  };
  for (const Case& c : cases) {
    raw.Send(c.message);
    std::optional<binder_wire::Message> reply = raw.Next();
    ASSERT_TRUE(reply.has_value()) << c.what;
    EXPECT_EQ(reply->type, binder_wire::Type::kReply) << c.what;
    EXPECT_EQ(reply->transaction_id, c.message.transaction_id) << c.what;
    EXPECT_EQ(reply->status, c.expected) << c.what;
  }

  // A reply nobody waits for (to a call given up on) is dropped: the object it carried goes
  // back, and the connection stays.
  binder_wire::Message stray;
  stray.type = binder_wire::Type::kReply;
  stray.transaction_id = 99;
  stray.parcel.data.resize(binder_wire::kObjectBytes);
  stray.parcel.objects.push_back({0, binder_wire::ObjectKind::kSenderObject, 42, "", 0});
  raw.Send(stray);
  std::optional<binder_wire::Message> released = raw.Next();
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(released->type, binder_wire::Type::kRelease);
  EXPECT_EQ(released->object, 42u);
  EXPECT_EQ(released->count, 1u);
  raw.Send(Transaction(13, object, 0));
  std::optional<binder_wire::Message> answered = raw.Next();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->transaction_id, 13u);

  // A channel of the same process: calls are answered on it, under the same checks.
  RawPeer channel(path);
  ASSERT_TRUE(channel.connected());
  channel.Hello(binder_wire::Type::kChannel, endpoint);
  hello = channel.Next();
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->type, binder_wire::Type::kHello);
  for (const Case& c : cases) {
    channel.Send(c.message);
    std::optional<binder_wire::Message> reply = channel.Next();
    ASSERT_TRUE(reply.has_value()) << c.what;
    EXPECT_EQ(reply->transaction_id, c.message.transaction_id) << c.what;
    EXPECT_EQ(reply->status, c.expected) << c.what;
  }

  // Frames that cannot be trusted end the connection, and only it.
  std::vector<uint8_t> huge = binder_wire::Encode(Transaction(8, object, 1));
  uint32_t too_big = static_cast<uint32_t>(binder_wire::kMaxBodyBytes + 1);
  std::memcpy(huge.data() + 8, &too_big, 4);
  std::vector<uint8_t> bad_body = binder_wire::Encode(Transaction(9, object, 1));
  bad_body.resize(bad_body.size() - 3);
  uint32_t shorter = static_cast<uint32_t>(bad_body.size() - binder_wire::kHeaderBytes);
  std::memcpy(bad_body.data() + 8, &shorter, 4);
  std::vector<uint8_t> stalled = binder_wire::Encode(Transaction(10, object, 1));
  stalled.resize(stalled.size() - 1);
  binder_wire::Message oneway = Transaction(12, object, binder_peer::kEcho);
  oneway.flags = FLAG_ONEWAY;
  using binder_wire::Type;
  struct Breaker {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<Type> first;  // the frame that names the peer, if any
  };
  std::vector<Breaker> breakers = {
      {"garbage", std::vector<uint8_t>(64, 0xab), Type::kHello},
      {"a huge size", huge, Type::kHello},
      {"a body shorter than its fields", bad_body, Type::kHello},
      {"a peer that stops mid-message", stalled, Type::kHello},
      {"a call before hello", binder_wire::Encode(Transaction(11, object, 1)), std::nullopt},
      {"garbage on a channel", std::vector<uint8_t>(64, 0xab), Type::kChannel},
      {"a one-way call on a channel", binder_wire::Encode(oneway), Type::kChannel},
      {"a second hello", binder_wire::Encode(binder_wire::Message{}), Type::kChannel},
  };
  for (const Breaker& b : breakers) {
    RawPeer bad(path);
    ASSERT_TRUE(bad.connected()) << b.what;
    if (b.first) bad.Hello(*b.first);
    bad.SendBytes(b.bytes);
    EXPECT_TRUE(bad.Closed()) << b.what;
  }

  // The service still answers its proper clients.
  ndk::SpAIBinder proxy = WaitForPeerService("corvane.test.raw");
  EXPECT_EQ(Call(proxy.get(), binder_peer::kEcho,
                 [](AParcel* in) {
                   AParcel_writeInt32(in, 1);
                   ndk::AParcel_writeString(in, std::string("still"));
                 }),
            STATUS_OK);
}

// A peer that closes a connection with a goodbye is not dying: the references it was given stay
// its own, for its next connection. Ended without one, it would be taken for dead and lose them.
TEST_F(ProcessTest, APeerThatSaysGoodbyeKeepsItsReferences) {
  Peer service({"serve", "corvane.test.bye", "300"});
  ASSERT_EQ(service.ReadLine(), "ready");
  const std::string path = root_.Path("/dev/socket/binder/services/corvane.test.bye");
  RawPeer first(path);
  ASSERT_TRUE(first.connected());
  const std::string endpoint = first.Hello();
  ASSERT_TRUE(first.Next().has_value());
  const uint64_t object = LookUp(first, "corvane.test.bye");
  ASSERT_NE(object, binder_wire::kContextObject);
  binder_wire::Message bye;
  bye.type = binder_wire::Type::kBye;
  first.Send(bye);
  EXPECT_TRUE(first.Closed());

  RawPeer second(path);
  ASSERT_TRUE(second.connected());
  second.Hello(binder_wire::Type::kHello, endpoint);
  ASSERT_TRUE(second.Next().has_value());
  second.Send(Transaction(2, object, binder_wire::kPingCode));
  std::optional<binder_wire::Message> reply = second.Next();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, binder_wire::Type::kReply);
  EXPECT_EQ(reply->status, STATUS_OK);
}

// What a service of this program found when it checked a binder a caller handed it, the way a
// service checks a callback.
struct BinderCheck {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<binder_status_t> outcome;
};
BinderCheck binder_check;

constexpr transaction_code_t kCheckInterface = FIRST_CALL_TRANSACTION;
constexpr transaction_code_t kCheckPing = FIRST_CALL_TRANSACTION + 1;

binder_status_t CheckHandedBinder(AIBinder*, transaction_code_t code, const AParcel* in, AParcel*) {
  ndk::SpAIBinder handed;
  binder_status_t status = AParcel_readStrongBinder(in, handed.getR());
  if (status == STATUS_OK) {
    if (code == kCheckInterface) {
      status = AIBinder_associateClass(handed.get(), binder_peer::ServiceClass()) ? STATUS_OK
                                                                                  : STATUS_BAD_TYPE;
    } else {
      status = AIBinder_ping(handed.get());
    }
  }
  {
    std::lock_guard lock(binder_check.mutex);
    binder_check.outcome = status;
  }
  binder_check.done.notify_all();
  return status;
}

// A caller that hands this program an object and then never answers the calls its own transport
// should answer at once (what the object is, a ping): each such call fails after the stall
// time-out, the thread that made it goes on, and only that channel is closed.
TEST_F(ProcessTest, ACallerThatNeverAnswersTheTransportsOwnCallsHoldsNoThread) {
  binder_sim::SetStallTimeout(300ms);
  static AIBinder_Class* const kChecker = [] {
    AIBinder_Class* clazz = AIBinder_Class_define(
        "corvane.test.IChecker", [](void*) -> void* { return nullptr; }, [](void*) {},
        CheckHandedBinder);
    AIBinder_Class_disableInterfaceTokenHeader(clazz);  // the raw caller writes bare parcels
    return clazz;
  }();
  ndk::SpAIBinder checker(AIBinder_new(kChecker, nullptr));
  ASSERT_EQ(AServiceManager_addService(checker.get(), "corvane.test.checker"), EX_NONE);
  const std::string path = root_.Path("/dev/socket/binder/services/corvane.test.checker");
  norrel_modem::corvane_platform_core::testing::LogCapture log;

  RawPeer main(path);
  ASSERT_TRUE(main.connected());
  const std::string endpoint = main.Hello();
  ASSERT_TRUE(main.Next().has_value());
  const uint64_t object = LookUp(main, "corvane.test.checker");
  ASSERT_NE(object, binder_wire::kContextObject);
  // A parcel holding one binder: the bytes of a null one, which the frame's object list makes the
  // caller's own object.
  std::vector<uint8_t> binder_bytes(binder_wire::kObjectBytes);
  {
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), nullptr), STATUS_OK);
    ASSERT_EQ(AParcel_marshal(parcel.get(), binder_bytes.data(), 0, binder_bytes.size()),
              STATUS_OK);
  }

  struct Case {
    const char* what;
    transaction_code_t check;
    uint32_t transport_code;
    binder_status_t expected;
  };
  const Case cases[] = {
      {"the interface query", kCheckInterface, binder_wire::kInterfaceCode, STATUS_BAD_TYPE},
      {"a ping", kCheckPing, binder_wire::kPingCode, STATUS_FAILED_TRANSACTION},
  };
  uint64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(binder_check.mutex);
      binder_check.outcome.reset();
    }
    // Each on a channel of its own: the one left unanswered is closed.
    RawPeer channel(path);
    ASSERT_TRUE(channel.connected());
    channel.Hello(binder_wire::Type::kChannel, endpoint);
    ASSERT_TRUE(channel.Next().has_value());
    binder_wire::Message call = Transaction(++id, object, c.check, binder_bytes);
    call.parcel.objects.push_back({0, binder_wire::ObjectKind::kSenderObject, 7, "", 0});
    channel.Send(call);

    std::optional<binder_wire::Message> asked = channel.Next();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->type, binder_wire::Type::kTransaction);
    EXPECT_EQ(asked->object, 7u);
    EXPECT_EQ(asked->code, c.transport_code);
    {
      // Far beyond the stall time-out; without a bound the check never ends.
      std::unique_lock lock(binder_check.mutex);
      ASSERT_TRUE(
          binder_check.done.wait_for(lock, 20s, [] { return binder_check.outcome.has_value(); }));
      EXPECT_EQ(*binder_check.outcome, c.expected);
    }
    EXPECT_TRUE(channel.Closed());
  }
  EXPECT_TRUE(log.AnyContains("binder: no answer from " + endpoint + " (uid " +
                              std::to_string(getuid()) + ") by the deadline of call "));

  // The caller is not taken for dead: its main connection stays and is answered (after the
  // releases of the objects it handed over).
  main.Send(Transaction(++id, object, binder_wire::kPingCode));
  std::optional<binder_wire::Message> pong;
  do {
    pong = main.Next();
  } while (pong && pong->type == binder_wire::Type::kRelease);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->type, binder_wire::Type::kReply);
  EXPECT_EQ(pong->status, STATUS_OK);
  binder_sim::SetStallTimeout(5000ms);
}

// ---- This program's own endpoint against connections that never greet and a full descriptor
// table. The raw clients below are this program too; each names an endpoint of its own.

binder_status_t IdleTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_OK;
}

// Registers an object of this program; the path of its service link, a link to the endpoint.
std::string PublishSelf(const corvane::testing::TempRoot& root, const char* name) {
  static AIBinder_Class* const kClass = AIBinder_Class_define(
      "corvane.test.ISelf", [](void*) -> void* { return nullptr; }, [](void*) {}, IdleTransact);
  AIBinder* binder = AIBinder_new(kClass, nullptr);
  EXPECT_EQ(AServiceManager_addService(binder, name), EX_NONE);
  AIBinder_decStrong(binder);
  return root.Path(std::string("/dev/socket/binder/services/") + name);
}

size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The raw client greets and looks the service up: answered when the endpoint serves it.
bool Served(RawPeer& raw, const std::string& name) {
  raw.Hello();
  std::optional<binder_wire::Message> hello = raw.Next();
  if (!hello || hello->type != binder_wire::Type::kHello) return false;
  std::optional<binder_wire::Message> reply = AskForService(raw, name);
  return reply && reply->type == binder_wire::Type::kReply && reply->status == STATUS_OK;
}

bool WaitForThreadCount(size_t at_most, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ThreadCount() > at_most) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class EndpointLimitsTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // One uid, this program, may hold every place: the bound in all is what these tests reach.
    binder_sim::SetConnectionLimits({.greeting_timeout = 300ms,
                                     .max_ungreeted = 64,
                                     .max_ungreeted_per_uid = 64,
                                     .accept_first_wait = 10ms,
                                     .accept_max_wait = 50ms});
    path_ = PublishSelf(root_, "corvane.test.self");
  }
  void TearDown() override {
    binder_sim::SetConnectionLimits({});
    ProcessTest::TearDown();
  }

  std::string path_;
};

// 200 connections that never greet: at most 64 wait for their greeting at once, each is closed
// after the greeting time-out, the threads go with them, and a client that greets afterwards is
// served.
TEST_F(EndpointLimitsTest, ConnectionsThatNeverGreetAreClosedAndTheirThreadsEnd) {
  constexpr int kSilent = 200;
  {
    RawPeer warm(path_);
    ASSERT_TRUE(Served(warm, "corvane.test.self"));
  }
  ASSERT_TRUE(WaitForThreadCount(ThreadCount(), 10s));
  const size_t idle = ThreadCount();

  std::mutex mutex;
  std::vector<std::unique_ptr<RawPeer>> silent;
  std::atomic<bool> give_up{false};
  // Connects wait in the listen queue once it is full, so they run beside the sampling below.
  std::thread connector([&] {
    for (int i = 0; i < kSilent && !give_up; ++i) {
      auto raw = std::make_unique<RawPeer>(path_);
      std::lock_guard lock(mutex);
      silent.push_back(std::move(raw));
    }
  });
  // Four rounds of at most 64, each 300 ms, and the accepts between them; the bound is for a
  // loaded machine. Without the greeting time-out no place is ever freed: the connections are
  // then closed here, which frees the places and lets the connector end.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  size_t most = 0;
  for (;;) {
    most = std::max(most, ThreadCount());
    {
      std::lock_guard lock(mutex);
      if (silent.size() == kSilent) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "only " << silent.size() << " of " << kSilent << " connections made";
        give_up = true;
        silent.clear();
        break;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  connector.join();
  if (give_up) return;
  for (auto& raw : silent) {
    ASSERT_TRUE(raw->connected());
    EXPECT_TRUE(raw->Closed());
  }
  // The connector thread is this test's own. A round's threads give their places back together
  // and may still be ending while the next round's start: two rounds at most (with no bound, all
  // 200 at once).
  EXPECT_LE(most, idle + 2 * 64 + 1);
  silent.clear();
  EXPECT_TRUE(WaitForThreadCount(idle, 10s)) << ThreadCount() << " threads, " << idle << " idle";

  RawPeer late(path_);
  EXPECT_TRUE(Served(late, "corvane.test.self"));
}

// At the bound the endpoint accepts no more: the next client waits in the listen queue, with one
// log line, and is served as soon as a waiting connection goes.
TEST_F(EndpointLimitsTest, ConnectionBeyondTheBoundWaitsForAPlace) {
  binder_sim::SetConnectionLimits({.greeting_timeout = 60s, .max_ungreeted = 4});
  norrel_modem::corvane_platform_core::testing::LogCapture log;
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<RawPeer>(path_));
    std::optional<binder_wire::Message> hello = silent.back()->Next();  // accepted
    ASSERT_TRUE(hello.has_value()) << i;
  }
  RawPeer waiting(path_);
  ASSERT_TRUE(waiting.connected());
  waiting.Hello();
  // Nothing to observe but the absence of an accept: give it the chance.
  EXPECT_FALSE(waiting.Readable(300ms));
  EXPECT_TRUE(log.WaitFor("binder: 4 connections wait for their greeting, accepting waits"));

  silent.front().reset();
  std::optional<binder_wire::Message> hello = waiting.Next();
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->type, binder_wire::Type::kHello);
  silent.clear();
  RawPeer greeted(path_);
  EXPECT_TRUE(Served(greeted, "corvane.test.self"));
}

// Slow-drip greeters of one uid, from one process or from several: each sends a hello's header,
// then a byte of its body every 300 ms, well within the stall time-out. The uid holds its share of
// the places and no more (the others are closed at once, with a log line), each held one is closed
// within the greeting time-out of its accept however its bytes trickle in, and a client of another
// uid is served meanwhile, before any place is given back.
TEST_F(EndpointLimitsTest, SlowDripGreetersHoldOnlyTheirUidsShareAndOnlyUntilTheDeadline) {
  constexpr auto kGreeting = 3000ms;
  constexpr uid_t kDripUid = 65534;
  constexpr uid_t kClientUid = 65533;
  binder_sim::SetConnectionLimits({.greeting_timeout = kGreeting,
                                   .max_ungreeted = 64,
                                   .max_ungreeted_per_uid = 16,
                                   .accept_first_wait = 10ms,
                                   .accept_max_wait = 50ms});
  ndk::SpAIBinder service(AIBinder_new(binder_peer::ServiceClass(), nullptr));
  ASSERT_EQ(AServiceManager_addService(service.get(), "corvane.test.drip"), EX_NONE);
  const std::string path = root_.Path("/dev/socket/binder/services/corvane.test.drip");
  norrel_modem::corvane_platform_core::testing::LogCapture log;
  for (int processes : {1, 4}) {
    SCOPED_TRACE(std::to_string(processes) + " dripping processes");
    std::vector<std::unique_ptr<Peer>> drippers;
    for (int i = 0; i < processes; ++i) {
      drippers.push_back(std::make_unique<Peer>(
          std::vector<std::string>{"drip", path, std::to_string(64 / processes), "300"}, kDripUid));
    }
    int held = 0;
    int closed = 0;
    for (auto& dripper : drippers) {
      const std::vector<std::string> words = Words(dripper->ReadLine());
      ASSERT_EQ(words.size(), 4u);
      ASSERT_EQ(words[0], "held");
      held += std::stoi(words[1]);
      closed += std::stoi(words[3]);
    }
    EXPECT_EQ(held, 16);
    EXPECT_EQ(closed, 48);

    const auto asked = std::chrono::steady_clock::now();
    Peer client({"call", "corvane.test.drip"}, kClientUid);
    const std::string echo = client.ReadLine();
    const auto served_in = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_TRUE(echo.starts_with("echo 42 from-peer " + std::to_string(kClientUid))) << echo;
    EXPECT_LT(served_in, kGreeting);

    long longest_ms = 0;
    for (auto& dripper : drippers) {
      const std::vector<std::string> words = Words(dripper->ReadLine(40s));
      ASSERT_EQ(words.size(), 5u);
      EXPECT_EQ(words[4], "0") << "greeters left open";
      longest_ms = std::max(longest_ms, std::stol(words[2]));
    }
    // Measured from the greeting, which follows the accept: at most the time-out, and what the
    // reader thread takes to notice (far less than the time-out itself).
    EXPECT_LT(longest_ms, 2 * kGreeting.count());
    std::cout << processes << " dripping processes: the client of another uid served in "
              << served_in.count() << " ms, the last greeter closed " << longest_ms
              << " ms after its greeting\n";
  }
  EXPECT_TRUE(log.AnyContains("binder: uid " + std::to_string(kDripUid) +
                              " holds 16 connections waiting for their greeting, its share: "
                              "another is closed"));
}

// A greeted peer that trickles a frame, a byte at a time each well within the stall time-out, is
// dropped once the frame is not whole within the stall time-out of its first byte.
TEST_F(EndpointLimitsTest, AFrameTrickledInIsDroppedAtTheStallTimeOut) {
  binder_sim::SetStallTimeout(500ms);
  RawPeer raw(path_);
  ASSERT_TRUE(Served(raw, "corvane.test.self"));
  const std::vector<uint8_t> frame =
      binder_wire::Encode(Transaction(2, binder_wire::kContextObject, binder_wire::kGetServiceCode,
                                      std::vector<uint8_t>(4000, 'a')));
  raw.SendBytes({frame.begin(), frame.begin() + binder_wire::kHeaderBytes});
  // Forty bytes, one every 100 ms: four seconds of them, unless the connection ends first.
  size_t sent = binder_wire::kHeaderBytes;
  while (sent < binder_wire::kHeaderBytes + 40 && !raw.Readable(100ms)) {
    raw.SendBytes({frame[sent]});
    ++sent;
  }
  EXPECT_TRUE(raw.Closed());
  EXPECT_LT(sent, binder_wire::kHeaderBytes + 40) << "the trickle was never cut off";
  binder_sim::SetStallTimeout(5000ms);
}

// No thread for a connection: that one connection is closed, with a log line, and the next client
// is served. A connection this program opens itself fails as an unreachable peer does, and the
// peer is reached again once threads can be started.
TEST_F(EndpointLimitsTest, ThreadThatCannotStartRefusesOnlyThatConnection) {
  norrel_modem::corvane_platform_core::testing::LogCapture log;
  binder_sim::RefuseThreadStarts("binder connection", 1);
  RawPeer refused(path_);
  ASSERT_TRUE(refused.connected());
  // Greeted, then told the connection closes: the process is not taken for dead.
  std::optional<binder_wire::Message> hello = refused.Next();
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->type, binder_wire::Type::kHello);
  std::optional<binder_wire::Message> bye = refused.Next();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->type, binder_wire::Type::kBye);
  EXPECT_TRUE(refused.Closed());
  EXPECT_TRUE(log.AnyContains("binder: no thread could be started, refused a connection"));
  RawPeer next(path_);
  EXPECT_TRUE(Served(next, "corvane.test.self"));

  Peer service({"serve", "corvane.test.nothread"});
  ASSERT_EQ(service.ReadLine(), "ready");
  binder_sim::RefuseThreadStarts("binder connection", 1);
  ndk::SpAIBinder unreachable(AServiceManager_checkService("corvane.test.nothread"));
  auto echo = [](AIBinder* binder) {
    return Call(binder, binder_peer::kEcho, [](AParcel* in) {
      AParcel_writeInt32(in, 1);
      ndk::AParcel_writeString(in, std::string("x"));
    });
  };
  if (unreachable.get() != nullptr) {
    AIBinder_associateClass(unreachable.get(), binder_peer::ServiceClass());
    EXPECT_NE(echo(unreachable.get()), STATUS_OK);
  }
  ndk::SpAIBinder reached = WaitForPeerService("corvane.test.nothread");
  EXPECT_EQ(echo(reached.get()), STATUS_OK);
}

// CPU time a thread has used, in clock ticks (utime + stime of its stat line), read from its
// stat file opened beforehand (no descriptor may be left when it is read).
long ThreadTicks(int stat_fd) {
  char buffer[1024];
  const ssize_t n = pread(stat_fd, buffer, sizeof(buffer) - 1, 0);
  if (n <= 0) return -1;
  const std::string stat(buffer, static_cast<size_t>(n));
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

pid_t ThreadNamed(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return -1;
}

// Out of descriptors, accept fails at once, again and again: the accept thread waits between
// tries instead of spinning (under 5 % of a core over 2 s) and serves the waiting client as soon
// as a descriptor is free. Run in a child, whose descriptor limit can be lowered without starving
// the test runner; forked before this program's binder threads exist.
TEST(EndpointDescriptorsTest, FullDescriptorTableKeepsTheAcceptThreadIdle) {
  corvane::testing::TempRoot root;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    binder_sim::SetConnectionLimits({.accept_first_wait = 10ms, .accept_max_wait = 200ms});
    const std::string path = PublishSelf(root, "corvane.test.full");
    {
      // The sanitizers open files the first time they meet a type: let them meet every type of
      // a served client before no descriptor is left.
      RawPeer warm(path);
      if (!Served(warm, "corvane.test.full")) _exit(10);
    }
    const pid_t accept_thread = ThreadNamed("binder accept");
    android::base::unique_fd stat_fd(
        open(("/proc/self/task/" + std::to_string(accept_thread) + "/stat").c_str(),
             O_RDONLY | O_CLOEXEC));
    if (accept_thread < 0 || ThreadTicks(stat_fd.get()) < 0) _exit(11);
    android::base::unique_fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client.ok()) _exit(12);
    // Made while descriptors are left: a path too long for an address needs one for its folder.
    const corvane::UnixSocketPath target(path);
    if (!target.ok()) _exit(17);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(client.get() + 16);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(13);
    LOG(ERROR) << "descriptors run out now: " << std::string("as the accept thread logs");
    std::vector<android::base::unique_fd> fillers;
    for (int fd; (fd = dup(client.get())) >= 0;) fillers.emplace_back(fd);
    if (errno != EMFILE) _exit(14);
    if (target.Connect(client.get()) != 0) _exit(15);
    const long before = ThreadTicks(stat_fd.get());
    std::this_thread::sleep_for(2s);  // the CPU time over this window is what is measured
    const long used = ThreadTicks(stat_fd.get()) - before;
    // 5 % of 2 s.
    if (before < 0 || used * 20 >= 2 * sysconf(_SC_CLK_TCK))
      _exit(static_cast<int>(30 + std::min(used, 90L)));
    fillers.clear();
    pollfd fds{client.get(), POLLIN, 0};
    if (poll(&fds, 1, 5000) != 1) _exit(16);  // the endpoint's hello: accepted and served
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 30 + n: the accept thread used n clock ticks in 2 s.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
