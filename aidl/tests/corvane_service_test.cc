// The service object behind its binder, between simulated processes: codes, parcels, statuses,
// client callbacks and their clients' deaths, caller logging and registration at start.
#include "corvane_platform/corvane_service.h"

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <binder_sim/process.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "aidl/com/olvane/norrel/corvane_platform/BpCorvanePlatform.h"
#include "corvane_platform/aidl/testing/fake_route_handler.h"
#include "corvane_testing/log_capture.h"
#include "fakes.h"

namespace norrel_modem::corvane_platform {
namespace {

using ::aidl::com::olvane::norrel::corvane_platform::ICorvanePlatform;
using corvane_platform_core::testing::LogCapture;
using testing::FakeDeathLinker;
using testing::RecordingCallback;

// The pids and uid here are the ones the daemon's caller log must show for client A; client B's
// uid, 10043, is given inline in SetUp.
constexpr pid_t kDaemonPid = 1001;
constexpr pid_t kClientAPid = 2002;
constexpr uid_t kClientAUid = 10042;
constexpr pid_t kClientBPid = 3003;

// Keeps the callbacks it is given: how a test gets the daemon's proxy of a client's callback.
class CallbackCatcher : public ::aidl::com::olvane::norrel::corvane_platform::BnCorvanePlatform {
 public:
  // Holds the last callback passed to setResponseCallback, read in the catcher's own process, so
  // it is that process's proxy for a callback object made elsewhere; it stays null if no call
  // arrives.
  std::shared_ptr<ICorvaneCallback> caught;
  ndk::ScopedAStatus sendSyncRequest(const std::vector<uint8_t>&, std::vector<uint8_t>*) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus sendAsyncRequest(const std::vector<uint8_t>&) override {
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus setResponseCallback(const std::shared_ptr<ICorvaneCallback>& callback,
                                         int32_t) override {
    caught = callback;
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus removeResponseCallback(const std::shared_ptr<ICorvaneCallback>&) override {
    return ndk::ScopedAStatus::ok();
  }
};

// The proxy that `daemon` holds for a callback object made in `client`.
std::shared_ptr<ICorvaneCallback> ProxyIn(const std::shared_ptr<binder_sim::Process>& daemon,
                                          const std::shared_ptr<binder_sim::Process>& client,
                                          const std::shared_ptr<ICorvaneCallback>& callback) {
  // The counter is static, so each call within the test binary registers its catcher under a fresh
  // name and never meets one left by an earlier call.
  static int counter = 0;
  const std::string name = "corvane.test.catcher/" + std::to_string(counter++);
  std::shared_ptr<CallbackCatcher> catcher;
  // The catcher is made and registered inside the daemon, so the callback that reaches it is
  // unparcelled there and becomes the daemon's proxy.
  binder_sim::RunAs(daemon, [&] {
    catcher = ndk::SharedRefBase::make<CallbackCatcher>();
    EXPECT_EQ(AServiceManager_addService(catcher->asBinder().get(), name.c_str()), EX_NONE);
  });
  // The client sends its own callback object through the catcher's binder, so the callback crosses
  // from the client to the daemon.
  binder_sim::RunAs(client, [&] {
    auto remote = ICorvanePlatform::fromBinder(binder_sim::GetService(name.c_str()));
    EXPECT_TRUE(remote->setResponseCallback(callback, 0).isOk());
  });
  // Returns null if the client's setResponseCallback never reached the catcher; callers check for
  // that.
  return catcher->caught;
}

// Answers with its payload reversed, or a fixed status.
testing::FakeRouteHandler::Answer Reversed() {
  // The route handler checks its failure status before it calls this function, so a test can make
  // this route fail with set_status. For example, payload {1, 2, 3} is answered with {3, 2, 1}.
  return [](pw::ConstByteSpan payload) {
    return pw::Result<std::vector<std::byte>>(
        std::vector<std::byte>(payload.rbegin(), payload.rend()));
  };
}

// Each test gets a daemon running the service and two client processes, each holding its own proxy
// to that service; the router sends route 3 to `echo_` and refuses every other route.
class CorvaneServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The daemon runs as uid 1000 and the two clients as app uids, so the caller log can tell them
    // apart.
    daemon_ = binder_sim::CreateProcess(kDaemonPid, 1000);
    client_a_ = binder_sim::CreateProcess(kClientAPid, kClientAUid);
    client_b_ = binder_sim::CreateProcess(kClientBPid, 10043);
    // The service is started inside the daemon process, so it is registered under that process and
    // every client reaches it remotely; `router_` and `callbacks_` must outlive it.
    binder_sim::RunAs(daemon_, [&] { StartCorvaneService(&router_, &callbacks_); });
    // Each client starts a thread pool so the daemon's calls into a client's callback object have
    // a thread to run on in that client.
    for (auto& client : {client_a_, client_b_}) {
      binder_sim::RunAs(client, [] { ABinderProcess_startThreadPool(); });
    }
    service_a_ = ServiceAs(client_a_);
    service_b_ = ServiceAs(client_b_);
  }

  void TearDown() override {
    // The proxies are dropped before their processes are killed; the daemon is killed last, after
    // both clients.
    service_a_.reset();
    service_b_.reset();
    for (auto& process : {client_a_, client_b_, daemon_}) binder_sim::KillProcess(process);
  }

  std::shared_ptr<ICorvanePlatform> ServiceAs(const std::shared_ptr<binder_sim::Process>& p) {
    std::shared_ptr<ICorvanePlatform> service;
    binder_sim::RunAs(p, [&] {
      service = ICorvanePlatform::fromBinder(binder_sim::GetService(kCorvaneServiceInstance));
    });
    return service;
  }

  // The callback object is created inside process `p`, so its binder belongs to `p`, and the
  // daemon gets a remote proxy when the object is sent to it.
  std::shared_ptr<RecordingCallback> CallbackIn(const std::shared_ptr<binder_sim::Process>& p) {
    std::shared_ptr<RecordingCallback> callback;
    binder_sim::RunAs(p, [&] { callback = ndk::SharedRefBase::make<RecordingCallback>(); });
    return callback;
  }

  binder_status_t SetCallback(const std::shared_ptr<binder_sim::Process>& p,
                              const std::shared_ptr<ICorvanePlatform>& service,
                              const std::shared_ptr<ICorvaneCallback>& callback, int channel) {
    binder_status_t status = STATUS_OK;
    binder_sim::RunAs(p, [&] {
      ndk::ScopedAStatus result = service->setResponseCallback(callback, channel);
      // An OK result is reported as STATUS_OK; any other result is reported as its binder status,
      // so tests can compare the outcome to a plain status code.
      status = result.isOk() ? STATUS_OK : result.getStatus();
    });
    return status;
  }

  // A raw transaction as client A; the reply's status header and what follows.
  binder_status_t Transact(transaction_code_t code, const std::function<void(AParcel*)>& fill,
                           ndk::ScopedAParcel* reply = nullptr) {
    binder_status_t status = STATUS_OK;
    binder_sim::RunAs(client_a_, [&] {
      ndk::SpAIBinder binder = service_a_->asBinder();
      ndk::ScopedAParcel in;
      // Preparing the parcel writes the header the transaction needs; if that fails, its status is
      // returned and nothing is sent.
      status = AIBinder_prepareTransaction(binder.get(), in.getR());
      if (status != STATUS_OK) return;
      // Without `fill`, the parcel carries only the prepared header, which is how tests send a
      // call with its arguments missing.
      if (fill) fill(in.get());
      ndk::ScopedAParcel out;
      status = AIBinder_transact(binder.get(), code, in.getR(), out.getR(), 0);
      // The reply is handed back even when the transaction failed, so a test can still read what
      // came back.
      if (reply != nullptr) *reply = std::move(out);
    });
    return status;
  }

  std::vector<uint8_t> Envelope(int route, std::vector<uint8_t> payload) {
    // Sized once: GCC 12 at -O2 misreads an insert that grows a four-byte vector as out of bounds.
    std::vector<uint8_t> out(4 + payload.size());
    // Route and size each take one byte, so values above 255 wrap; for example Envelope(3, {1, 2,
    // 3}) is {0x08, 3, 0x12, 3, 1, 2, 3}.
    out[0] = 0x08;
    out[1] = static_cast<uint8_t>(route);
    out[2] = 0x12;
    out[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
  }

  // Members are built in the order they are declared: `echo_` comes before the router that points
  // at it, and `linker_` before the callback manager that takes its address. They are destroyed in
  // reverse order, so neither pointer is left dangling while its user still exists.
  testing::FakeRouteHandler echo_{Reversed()};
  MessageRouter<int, 1> router_{{{{3, &echo_}}}};
  CallbackDeathLinkerImpl linker_;
  CorvaneServiceCallbackManager callbacks_{&linker_};
  std::shared_ptr<binder_sim::Process> daemon_, client_a_, client_b_;
  std::shared_ptr<ICorvanePlatform> service_a_, service_b_;
};

// The proxy is remote because the service lives in the daemon and is fetched from client A.
TEST_F(CorvaneServiceTest, RegisteredVintfStableUnderItsInstanceName) {
  ASSERT_NE(service_a_, nullptr);
  EXPECT_TRUE(service_a_->isRemote());
  EXPECT_TRUE(binder_sim::IsVintfStable(service_a_->asBinder().get()));
}

TEST_F(CorvaneServiceTest, TransactionCodes) {
  // Code 1 is unassigned and 6 is past the last method; neither reaches the service.
  for (transaction_code_t code : {1u, 6u, 100u}) {
    EXPECT_EQ(Transact(code, {}), STATUS_UNKNOWN_TRANSACTION) << code;
  }
  ndk::ScopedAParcel reply;
  // The reply to this code carries a status header followed by an int32, which must be version 3.
  ASSERT_EQ(Transact(0xffffff, {}, &reply), STATUS_OK);
  ndk::ScopedAStatus status;
  ASSERT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
  EXPECT_TRUE(status.isOk());
  int32_t version = 0;
  ASSERT_EQ(AParcel_readInt32(reply.get(), &version), STATUS_OK);
  EXPECT_EQ(version, 3);

  // The reply to this code has the same layout as the version reply, but ends in a string instead
  // of an int32.
  ASSERT_EQ(Transact(0xfffffe, {}, &reply), STATUS_OK);
  ndk::ScopedAStatus hash_status;
  ASSERT_EQ(AParcel_readStatusHeader(reply.get(), hash_status.getR()), STATUS_OK);
  std::string hash;
  ASSERT_EQ(ndk::AParcel_readString(reply.get(), &hash), STATUS_OK);
  EXPECT_EQ(hash, "dd63a7002a3349269efef60b8279e38fa76cf8d1");

  // The proxy asks once and keeps the answers.
  binder_sim::RunAs(client_a_, [&] {
    int32_t v = 0;
    std::string h;
    // The typed getters must agree with the raw replies read above.
    ASSERT_TRUE(service_a_->getInterfaceVersion(&v).isOk());
    ASSERT_TRUE(service_a_->getInterfaceHash(&h).isOk());
    EXPECT_EQ(v, 3);
    EXPECT_EQ(h, "dd63a7002a3349269efef60b8279e38fa76cf8d1");
  });
}

TEST_F(CorvaneServiceTest, UnreadableParcelsEndTheTransactionWithTheReadStatus) {
  LogCapture log;
  ndk::ScopedAParcel reply;
  // Codes 2 and 4 sent with no arguments fail while the daemon reads the parcel, and that read
  // status becomes the status of the whole transaction.
  EXPECT_EQ(Transact(2, {}, &reply), STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(Transact(4, {}), STATUS_NOT_ENOUGH_DATA);
  // A callback binder without its channel id.
  auto callback = CallbackIn(client_a_);
  EXPECT_EQ(Transact(4, [&](AParcel* in) { ICorvaneCallback::writeToParcel(in, callback); }),
            STATUS_NOT_ENOUGH_DATA);
  // No caller line was logged and no callback was registered, so the failed reads end the call
  // before the method body runs.
  EXPECT_FALSE(log.AnyContains("Caller of AIDL"));
  EXPECT_FALSE(callbacks_.HasCallback(0));
}

TEST_F(CorvaneServiceTest, NullCallbacksAreBadValues) {
  LogCapture log;
  EXPECT_EQ(SetCallback(client_a_, service_a_, nullptr, 7), STATUS_BAD_VALUE);
  binder_sim::RunAs(client_a_, [&] {
    EXPECT_EQ(service_a_->removeResponseCallback(nullptr).getStatus(), STATUS_BAD_VALUE);
  });
  // A binder of another interface reads as a null callback.
  EXPECT_EQ(Transact(4,
                     [&](AParcel* in) {
                       // The service's own binder is of another interface, so it is read as a null
                       // callback, just like the explicit null above.
                       AParcel_writeStrongBinder(in, service_a_->asBinder().get());
                       AParcel_writeInt32(in, 7);
                     }),
            STATUS_BAD_VALUE);
  EXPECT_FALSE(callbacks_.HasCallback(7));
  // The test passes when nothing was logged at all, or when no registration line appears among the
  // log lines.
  EXPECT_TRUE(log.messages().empty() || !log.AnyContains("Callback on Channel"));
}

TEST_F(CorvaneServiceTest, RequestsAnswerWithTheirEnvelopeOrTheConvertedStatus) {
  LogCapture log;
  binder_sim::RunAs(client_a_, [&] {
    std::vector<uint8_t> response;
    // The route handler gets the envelope's payload, and the response comes back wrapped in a new
    // envelope for the same route.
    ASSERT_TRUE(service_a_->sendSyncRequest(Envelope(3, {1, 2, 3}), &response).isOk());
    EXPECT_EQ(response, Envelope(3, {3, 2, 1}));

    // An empty request and a request for route 2, which has no handler, are both refused as bad
    // values before any handler is called.
    EXPECT_EQ(service_a_->sendSyncRequest({}, &response).getStatus(), STATUS_BAD_VALUE);
    EXPECT_EQ(service_a_->sendSyncRequest(Envelope(2, {}), &response).getStatus(),
              STATUS_BAD_VALUE);
    // Each failure status is converted: DeadlineExceeded becomes STATUS_TIMED_OUT, while
    // AlreadyExists has no conversion of its own and becomes STATUS_UNKNOWN_ERROR, with an error
    // log line.
    echo_.set_status(pw::Status::DeadlineExceeded());
    EXPECT_EQ(service_a_->sendSyncRequest(Envelope(3, {}), &response).getStatus(),
              STATUS_TIMED_OUT);
    echo_.set_status(pw::Status::AlreadyExists());
    EXPECT_EQ(service_a_->sendSyncRequest(Envelope(3, {}), &response).getStatus(),
              STATUS_UNKNOWN_ERROR);
    // One-way: nothing comes back, whatever the route does.
    EXPECT_TRUE(service_a_->sendAsyncRequest(Envelope(3, {})).isOk());
  });
  EXPECT_TRUE(log.Has(android::base::ERROR, "Unknown error occurred. Status: ALREADY_EXISTS"));
  // The caller as the binder library reports it: the client's uid and pid.
  EXPECT_TRUE(
      log.AnyContains("Caller of AIDL syncRequest: uid=" + std::to_string(kClientAUid) + "("));
  EXPECT_TRUE(log.AnyContains(", pid=" + std::to_string(kClientAPid) + "("));
}

TEST_F(CorvaneServiceTest, ClientDeathRemovesOnlyItsOwnCallbacks) {
  auto a = CallbackIn(client_a_);
  auto b = CallbackIn(client_b_);
  ASSERT_EQ(SetCallback(client_a_, service_a_, a, 7), STATUS_OK);
  ASSERT_EQ(SetCallback(client_a_, service_a_, a, 12), STATUS_OK);
  ASSERT_EQ(SetCallback(client_a_, service_a_, a, 7), STATUS_OK);
  // However often A registers, one death link.
  EXPECT_EQ(callbacks_.live_death_links(), 1u);
  // B takes channel 7 over.
  ASSERT_EQ(SetCallback(client_b_, service_b_, b, 7), STATUS_OK);
  // B's registration adds a second link, one for each client process.
  EXPECT_EQ(callbacks_.live_death_links(), 2u);

  LogCapture log;
  // The proxy is dropped before A is killed, so A's death is reported to the daemon through its
  // death link.
  service_a_.reset();
  binder_sim::KillProcess(client_a_);
  EXPECT_TRUE(log.Has(android::base::INFO,
                      "Corvane Service Successfully Deregistered Callback on Channel Id 12"));
  // A's death leaves channel 7 alone because B now holds it; only A's channel 12 is removed and
  // logged.
  EXPECT_FALSE(log.AnyContains("Channel Id 7"));
  EXPECT_TRUE(callbacks_.HasCallback(7));
  EXPECT_FALSE(callbacks_.HasCallback(12));

  EXPECT_TRUE(callbacks_.DispatchCallback(std::vector<uint8_t>{1, 2}, 7).isOk());
  // The test waits for one recorded response before reading B's recorded responses.
  ASSERT_TRUE(b->WaitFor(1));
  EXPECT_EQ(b->responses()[0], (std::vector<uint8_t>{1, 2}));
  // Channel 12 has no callback left, so dispatching to it reports STATUS_UNKNOWN_TRANSACTION.
  EXPECT_EQ(callbacks_.DispatchCallback(std::vector<uint8_t>{1}, 12).getStatus(),
            STATUS_UNKNOWN_TRANSACTION);
  // A's death link went away with A's death, which leaves only B's link.
  EXPECT_EQ(callbacks_.live_death_links(), 1u);
}

TEST_F(CorvaneServiceTest, FailedRegistrationLeavesOtherClientsAlone) {
  auto a = CallbackIn(client_a_);
  auto b = CallbackIn(client_b_);
  ASSERT_EQ(SetCallback(client_b_, service_b_, b, 7), STATUS_OK);
  // A's callback reaches the daemon after A has died: the link fails.
  std::shared_ptr<ICorvaneCallback> a_in_daemon = ProxyIn(daemon_, client_a_, a);
  ASSERT_NE(a_in_daemon, nullptr);
  binder_sim::KillProcess(client_a_);
  binder_sim::RunAs(daemon_, [&] {
    // The failed registration returns STATUS_DEAD_OBJECT and does not take away B's callback on
    // the same channel.
    EXPECT_EQ(callbacks_.RegisterCallback(a_in_daemon, 7).getStatus(), STATUS_DEAD_OBJECT);
  });
  EXPECT_TRUE(callbacks_.HasCallback(7));
  EXPECT_TRUE(callbacks_.DispatchCallback(std::vector<uint8_t>{9}, 7).isOk());
  EXPECT_TRUE(b->WaitFor(1));
}

TEST_F(CorvaneServiceTest, RemoveTakesEveryChannelOfThatBinder) {
  auto a = CallbackIn(client_a_);
  auto b = CallbackIn(client_b_);
  ASSERT_EQ(SetCallback(client_a_, service_a_, a, 7), STATUS_OK);
  ASSERT_EQ(SetCallback(client_a_, service_a_, a, 12), STATUS_OK);
  ASSERT_EQ(SetCallback(client_b_, service_b_, b, 17), STATUS_OK);
  LogCapture log;
  // One remove call with A's binder clears both of A's channels, 7 and 12, and each is logged; B's
  // channel 17 stays.
  binder_sim::RunAs(client_a_, [&] { ASSERT_TRUE(service_a_->removeResponseCallback(a).isOk()); });
  for (int channel : {7, 12}) {
    EXPECT_TRUE(log.Has(android::base::INFO,
                        "Corvane Service deregistering all channel with callback. Successfully "
                        "Deregistered Callback on Channel Id " +
                            std::to_string(channel)));
    EXPECT_FALSE(callbacks_.HasCallback(channel));
  }
  EXPECT_TRUE(callbacks_.HasCallback(17));
}

TEST(CallbackManagerDispatchTest, DeadClientIsRemovedOnTheFirstFailedDispatch) {
  auto daemon = binder_sim::CreateProcess(4004, 1000);
  auto client = binder_sim::CreateProcess(5005, 10050);
  // Both processes get thread pools, so the client can take the catcher call from the daemon.
  binder_sim::RunAs(client, [] { ABinderProcess_startThreadPool(); });
  binder_sim::RunAs(daemon, [] { ABinderProcess_startThreadPool(); });
  std::shared_ptr<RecordingCallback> local;
  binder_sim::RunAs(client, [&] { local = ndk::SharedRefBase::make<RecordingCallback>(); });
  std::shared_ptr<ICorvaneCallback> proxy = ProxyIn(daemon, client, local);
  ASSERT_NE(proxy, nullptr);
  ASSERT_TRUE(proxy->isRemote());
  {
    // A linker whose links never report the death, so only the dispatch can find it.
    FakeDeathLinker linker;
    CorvaneServiceCallbackManager manager(&linker);
    binder_sim::RunAs(daemon, [&] {
      ASSERT_TRUE(manager.RegisterCallback(proxy, 22).isOk());
      binder_sim::KillProcess(client);
      // The first dispatch to the dead proxy fails with STATUS_DEAD_OBJECT and removes the
      // callback from the manager.
      EXPECT_EQ(manager.DispatchCallback(std::vector<uint8_t>{1}, 22).getStatus(),
                STATUS_DEAD_OBJECT);
      EXPECT_FALSE(manager.HasCallback(22));
      // The byte-span overload reports a channel with no callback as FailedPrecondition, rather
      // than as a binder status.
      EXPECT_EQ(manager.DispatchCallback(pw::ConstByteSpan(), 22u),
                pw::Status::FailedPrecondition());
      // The proxy is released inside the daemon, its owning process, before the daemon is killed.
      proxy.reset();
    });
  }
  binder_sim::KillProcess(daemon);
}

// Records what the service start asks of the binder library: the instance name it registers, the
// pool size, and whether the pool was started or joined. Every AddService call answers with the
// preset `exception`.
class FakeRegistry : public BinderRegistry {
 public:
  binder_exception_t AddService(AIBinder*, std::string_view instance) override {
    added = instance;
    return exception;
  }
  void SetThreadPoolMaxCount(int count) override { max = count; }
  void StartThreadPool() override { started = true; }
  void JoinThreadPool() override { joined = true; }
  binder_exception_t exception = EX_NONE;
  std::string added;
  int max = 0;
  bool started = false, joined = false;
};

TEST(CorvaneServiceStartTest, StartsThePoolThenRegistersAndLogsTheOutcome) {
  testing::FakeRouteHandler echo{Reversed()};
  MessageRouter<int, 1> router{{{{3, &echo}}}};
  FakeDeathLinker linker;
  CorvaneServiceCallbackManager callbacks(&linker);
  // Each pass starts the service with a fresh registry, once with a registration that succeeds and
  // once with one that fails.
  for (binder_exception_t exception : {EX_NONE, EX_ILLEGAL_STATE}) {
    LogCapture log;
    FakeRegistry registry;
    registry.exception = exception;
    auto service = StartCorvaneService(&router, &callbacks, registry);
    // A service object is returned in both passes, even when registration fails.
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(registry.max, 1);
    EXPECT_TRUE(registry.started);
    // Start sets a pool of size 1 and starts it, but never joins it, so the start call returns
    // instead of blocking its caller.
    EXPECT_FALSE(registry.joined);
    EXPECT_EQ(registry.added, "com.olvane.norrel.corvane_platform.ICorvanePlatform/default");
    EXPECT_TRUE(log.Has(android::base::INFO, "About to start creating corvane_platform instance."));
    EXPECT_TRUE(log.Has(android::base::INFO, "Starting and creating threadpool of size: 1"));
    // Exactly one of the success line and the failure line is logged, and which one depends on the
    // exception that AddService returned.
    EXPECT_EQ(
        log.Has(android::base::INFO, "Successfully registered instance for the corvane_platform."),
        exception == EX_NONE);
    EXPECT_EQ(log.AnyContains("Unable to register an instance of corvane_platform with error "
                              "code: "),
              exception != EX_NONE);
  }
}

}  // namespace
}  // namespace norrel_modem::corvane_platform
