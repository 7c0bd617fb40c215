// The stub side: transaction dispatchers with unknown, meta and malformed requests, the one-way
// callback, fromBinder, the proxies' version and hash caches, and the life of a stub's binder.

#include <android/binder_parcel_utils.h>

#include <future>
#include <thread>

#include "corvane/test_names.h"
#include "pw_sync/mutex.h"
#include "test_support.h"

namespace audio_ext_test {
namespace {

const std::string kHash = "048d846382a06e04473d658ac9c57d0f34d3739b";

std::string ReadString(const AParcel* parcel, binder_status_t* status) {
  std::string value;
  *status = ndk::AParcel_readString(parcel, &value);
  return value;
}

// ---- Unknown and meta codes ---------------------------------------------------------------------

TEST(AudioExtUnknownCodeTest, DispatchersRefuseCodesOutsideTheirInterfaceWithAnEmptyReply) {
  Recorder recorder;
  const Objects fakes = MakeFakes(&recorder);
  const std::vector<ndk::SpAIBinder> binders = fakes.Binders();
  for (size_t i = 0; i < std::size(kInterfaces); ++i) {
    const InterfaceInfo& info = kInterfaces[i];
    for (transaction_code_t code : {0u, info.method_count + 1, 16777213u, 16777216u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::string(info.name) + " code " + std::to_string(code));
      ndk::ScopedAParcel in(AParcel_create());
      ndk::ScopedAParcel out(AParcel_create());
      EXPECT_EQ(info.dispatcher(binders[i].get(), code, in.get(), out.get()),
                STATUS_UNKNOWN_TRANSACTION);
      EXPECT_EQ(AParcel_getDataSize(out.get()), 0);
    }
  }
  EXPECT_TRUE(recorder.Calls().empty());
}

using AudioExtTransactionTest = ProcessTest;

TEST_F(AudioExtTransactionTest, UnknownCodesFromAnotherProcessFailTheTransaction) {
  const std::vector<ndk::SpAIBinder> binders = ClientBinders();
  for (size_t i = 0; i < std::size(kInterfaces); ++i) {
    for (transaction_code_t code : {kInterfaces[i].method_count + 1, 16777213u}) {
      SCOPED_TRACE(std::string(kInterfaces[i].name) + " code " + std::to_string(code));
      EXPECT_EQ(SendRaw(binders[i].get(), code).status, STATUS_UNKNOWN_TRANSACTION);
    }
  }
  EXPECT_TRUE(service_recorder_.Calls().empty());

  // A proxy hands a peer's refusal (a peer that lacks the method) to its caller, nothing else.
  std::unique_ptr<ScriptedPeer> peer;
  AsService([&] {
    peer = std::make_unique<ScriptedPeer>(
        kInterfaces[kSensor].descriptor,
        [](transaction_code_t, const AParcel*, AParcel*) { return STATUS_UNKNOWN_TRANSACTION; });
  });
  std::shared_ptr<ISensorHandler> old = ISensorHandler::fromBinder(ToClient(peer->binder()));
  ndk::ScopedAStatus status = old->setAlwaysAvailableDisplayEnabled(true);
  EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
  EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
  EXPECT_EQ(peer->calls(1), 1);
  old = nullptr;
  AsService([&] { peer.reset(); });
}

TEST_F(AudioExtTransactionTest, MetaCodesAnswerVersionEightAndThePackageHash) {
  const std::vector<ndk::SpAIBinder> binders = ClientBinders();
  for (size_t i = 0; i < std::size(kInterfaces); ++i) {
    SCOPED_TRACE(kInterfaces[i].name);
    RawReply version = SendRaw(binders[i].get(), 16777215);
    ASSERT_EQ(version.status, STATUS_OK);
    ndk::ScopedAStatus version_header;
    ASSERT_EQ(AParcel_readStatusHeader(version.parcel.get(), version_header.getR()), STATUS_OK);
    EXPECT_TRUE(version_header.isOk());
    EXPECT_EQ(RemainingWords(version.parcel.get()), Words{8});

    RawReply hash = SendRaw(binders[i].get(), 16777214);
    ASSERT_EQ(hash.status, STATUS_OK);
    ndk::ScopedAStatus hash_header;
    ASSERT_EQ(AParcel_readStatusHeader(hash.parcel.get(), hash_header.getR()), STATUS_OK);
    EXPECT_TRUE(hash_header.isOk());
    binder_status_t read;
    EXPECT_EQ(ReadString(hash.parcel.get(), &read), kHash);
    EXPECT_EQ(read, STATUS_OK);
    EXPECT_TRUE(RemainingWords(hash.parcel.get()).empty());
  }
  int32_t version = 0;
  std::string hash;
  EXPECT_TRUE(proxies_.telephony->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(proxies_.telephony->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 8);
  EXPECT_EQ(hash, kHash);
  // The stub answers the same, itself: cleared first, so that the proxy's answers above cannot
  // pass for its own.
  version = -1;
  hash.clear();
  AsService([&] {
    EXPECT_TRUE(fakes_.extension->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(fakes_.extension->getInterfaceHash(&hash).isOk());
  });
  EXPECT_EQ(version, 8);
  EXPECT_EQ(hash, kHash);
  EXPECT_TRUE(service_recorder_.Calls().empty());
}

TEST(AudioExtDescriptorTest, InterfacesAndParcelablesCarryTheirPackageNames) {
  EXPECT_STREQ(IAudioExtension::descriptor, kInterfaces[0].descriptor);
  EXPECT_STREQ(IAudioExtension::descriptor,
               "vendor.olvane.quarnfield.audio.extension.IAudioExtension");
  EXPECT_STREQ(ITelephonyHandler::descriptor,
               "vendor.olvane.quarnfield.audio.extension.ITelephonyHandler");
  EXPECT_STREQ(CallSession::descriptor, "vendor.olvane.quarnfield.audio.extension.CallSession");
  EXPECT_STREQ(NetworkInfo::descriptor, "vendor.olvane.quarnfield.audio.extension.NetworkInfo");
  EXPECT_STREQ(RuntimeTuning::descriptor, "vendor.olvane.quarnfield.audio.extension.RuntimeTuning");
  Recorder recorder;
  const Objects fakes = MakeFakes(&recorder);
  const std::vector<ndk::SpAIBinder> binders = fakes.Binders();
  for (size_t i = 0; i < std::size(kInterfaces); ++i) {
    SCOPED_TRACE(kInterfaces[i].name);
    const AIBinder_Class* clazz = AIBinder_getClass(binders[i].get());
    EXPECT_STREQ(AIBinder_Class_getDescriptor(clazz), kInterfaces[i].descriptor);
    // The code-to-name table has one entry per method.
    auto* mutable_class = const_cast<AIBinder_Class*>(clazz);
    EXPECT_NE(AIBinder_Class_getFunctionName(mutable_class, kInterfaces[i].method_count), nullptr);
    EXPECT_EQ(AIBinder_Class_getFunctionName(mutable_class, kInterfaces[i].method_count + 1),
              nullptr);
    EXPECT_TRUE(binder_sim::IsVintfStable(binders[i].get()));
  }
}

// ---- Malformed requests -------------------------------------------------------------------------

struct MalformedRow {
  const char* name;
  size_t target;  // index into kInterfaces
  transaction_code_t code;
  Words request;
  binder_status_t status;  // of the transaction
  const char* call;        // what the implementation saw; "" when it was not called
};

void PrintTo(const MalformedRow& row, std::ostream* out) { *out << row.name; }

constexpr int32_t kMax = 2147483647;

const MalformedRow kMalformed[] = {
    {"network_marker_0", kExtension, 2, {0, 12, 7, 8}, STATUS_UNEXPECTED_NULL, ""},
    {"network_marker_2_is_present",
     kExtension,
     2,
     {2, 12, 7, 8},
     STATUS_OK,
     "updateNetwork({7, 8})"},
    {"network_size_4_sets_nothing", kExtension, 2, {1, 4}, STATUS_OK, "updateNetwork({0, 0})"},
    {"network_size_8_sets_value1", kExtension, 2, {1, 8, 7}, STATUS_OK, "updateNetwork({7, 0})"},
    {"network_size_20_skips_extra",
     kExtension,
     2,
     {1, 20, 7, 8, 9, 10},
     STATUS_OK,
     "updateNetwork({7, 8})"},
    {"network_size_3", kExtension, 2, {1, 3, 7, 8}, STATUS_BAD_VALUE, ""},
    {"network_size_0", kExtension, 2, {1, 0, 7, 8}, STATUS_BAD_VALUE, ""},
    {"network_size_negative", kExtension, 2, {1, -12, 7, 8}, STATUS_BAD_VALUE, ""},
    {"network_size_past_int32", kExtension, 2, {1, kMax - 1, 7, 8}, STATUS_BAD_VALUE, ""},
    {"network_truncated", kExtension, 2, {1, 12, 7}, STATUS_NOT_ENOUGH_DATA, ""},
    {"network_missing", kExtension, 2, {}, STATUS_NOT_ENOUGH_DATA, ""},
    {"sessions_mixed_body_sizes",
     kExtension,
     1,
     {3, 1, 8, 11, 1, 24, 21, 22, 23, 98, 99, 1, 16, 31, 32, 33, 6},
     STATUS_OK,
     "updateCallStatus([{11, 0, 0}, {21, 22, 23}, {31, 32, 33}], 6)"},
    {"sessions_empty", kExtension, 1, {0, -4}, STATUS_OK, "updateCallStatus([], -4)"},
    {"sessions_element_marker_0",
     kExtension,
     1,
     {1, 0, 16, 1, 2, 3, 5},
     STATUS_UNEXPECTED_NULL,
     ""},
    {"sessions_null_array", kExtension, 1, {-1, 5}, STATUS_UNEXPECTED_NULL, ""},
    {"sessions_count_minus_2", kExtension, 1, {-2, 5}, STATUS_BAD_VALUE, ""},
    {"sessions_count_huge", kExtension, 1, {kMax, 1, 16, 1, 2, 3, 5}, STATUS_BAD_VALUE, ""},
    {"sessions_missing_call_type", kExtension, 1, {0}, STATUS_NOT_ENOUGH_DATA, ""},
    {"tuning_null_array", kExtension, 11, {1, 12, 5, -1}, STATUS_UNEXPECTED_NULL, ""},
    {"tuning_byte_count_huge", kExtension, 11, {1, 12, 5, kMax}, STATUS_BAD_VALUE, ""},
    {"tuning_size_8_skips_array",
     kExtension,
     11,
     {1, 8, 5},
     STATUS_OK,
     "setRuntimeTuningBuffer({5, []})"},
    {"get_tuning_marker_0", kExtension, 10, {0}, STATUS_UNEXPECTED_NULL, ""},
    {"callback_not_a_binder", kExtension, 12, {0, 0, 0, 0}, STATUS_BAD_TYPE, ""},
    {"recorder_null_string", kLogger, 2, {-1, 1}, STATUS_UNEXPECTED_NULL, ""},
    {"recorder_string_length_huge", kLogger, 2, {kMax, 1}, STATUS_BAD_VALUE, ""},
    {"recorder_missing_switch", kLogger, 2, {1, 0x00000041}, STATUS_NOT_ENOUGH_DATA, ""},
    {"feature_missing_switch", kDc, 1, {5}, STATUS_NOT_ENOUGH_DATA, ""},
    {"trailing_data_is_ignored", kDc, 5, {1, 99}, STATUS_OK, "setAltEnabled(true)"},
};

class AudioExtMalformedTest : public ProcessTest,
                              public ::testing::WithParamInterface<MalformedRow> {};

TEST_P(AudioExtMalformedTest, RequestIsServedOrRefusedBeforeTheImplementation) {
  const MalformedRow& row = GetParam();
  RawReply reply = SendRaw(ClientBinders()[row.target].get(), row.code, row.request);
  EXPECT_EQ(reply.status, row.status);
  const std::vector<std::string> calls = service_recorder_.Calls();
  if (*row.call == '\0') {
    EXPECT_TRUE(calls.empty()) << calls.front();
  } else {
    EXPECT_EQ(calls, std::vector<std::string>{row.call});
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, AudioExtMalformedTest, ::testing::ValuesIn(kMalformed),
                         corvane::testing::RowName());

// ---- Replies ------------------------------------------------------------------------------------

struct ReplyRow {
  const char* name;
  size_t target;
  transaction_code_t code;
  Words request;
  Mode mode;
  Words reply;  // after the status header
};

void PrintTo(const ReplyRow& row, std::ostream* out) { *out << row.name; }

const ReplyRow kReplies[] = {
    {"boolean", kExtension, 3, {}, Mode::kOk, {1}},
    {"void", kExtension, 4, {1}, Mode::kOk, {}},
    {"parcelable", kExtension, 10, {1, 12, 3, 0}, Mode::kOk, {1, 16, 77, 3, 0x0007FA05}},
    {"enum", kMetrics, 1, {-1}, Mode::kOk, {-9}},
    {"int", kMetrics, 2, {}, Mode::kOk, {-123456}},
    {"float", kMetrics, 3, {0}, Mode::kOk, {0x40500000}},
    {"exception_has_no_result", kExtension, 10, {1, 12, 3, 0}, Mode::kException, {}},
    {"service_specific_has_no_result", kDc, 4, {}, Mode::kServiceSpecific, {}},
};

class AudioExtReplyTest : public ProcessTest, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(AudioExtReplyTest, ReplyIsTheStatusHeaderThenTheResultOnlyOnSuccess) {
  const ReplyRow& row = GetParam();
  service_recorder_.SetMode(row.mode);
  RawReply reply = SendRaw(ClientBinders()[row.target].get(), row.code, row.request);
  ASSERT_EQ(reply.status, STATUS_OK);
  ndk::ScopedAStatus header;
  ASSERT_EQ(AParcel_readStatusHeader(reply.parcel.get(), header.getR()), STATUS_OK);
  EXPECT_EQ(Describe(header), Describe(MakeStatus(row.mode)));
  EXPECT_EQ(RemainingWords(reply.parcel.get()), row.reply);
}

INSTANTIATE_TEST_SUITE_P(Methods, AudioExtReplyTest, ::testing::ValuesIn(kReplies),
                         corvane::testing::RowName());

// A transport error from the implementation is the transaction's own result, with no reply.
TEST_F(AudioExtTransactionTest, TransportErrorFailsTheTransaction) {
  service_recorder_.SetMode(Mode::kTransportError);
  RawReply reply = SendRaw(ClientBinders()[kDc].get(), 4);
  EXPECT_EQ(reply.status, STATUS_PERMISSION_DENIED);
}

// ---- The one-way callback -----------------------------------------------------------------------

TEST_F(AudioExtTransactionTest, OnewayCallReturnsBeforeTheImplementationFinishes) {
  service_recorder_.Hold();
  auto call = std::async(std::launch::async, [this] {
    binder_sim::ScopedProcess as_client(client_);
    return Describe(proxies_.callback->tuningChanged(RuntimeTuning{1, {2}}));
  });
  ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(call.get(), "OK");
  ASSERT_TRUE(service_recorder_.WaitForCalls(1));  // the implementation is running, held
  service_recorder_.Release();
}

TEST_F(AudioExtTransactionTest, OnewayRequestWithoutTuningIsDroppedSilently) {
  const ndk::SpAIBinder callback = ClientBinders()[kCallback];
  EXPECT_EQ(SendRaw(callback.get(), 1, {0, 12, 5, 0}, kOnewayFlags).status, STATUS_OK);
  // One-way calls to one binder arrive in order: once the second is served, the first was not.
  EXPECT_EQ(SendRaw(callback.get(), 1, {1, 12, 6, 0}, kOnewayFlags).status, STATUS_OK);
  ASSERT_TRUE(service_recorder_.WaitForCalls(1));
  EXPECT_EQ(service_recorder_.Calls(), std::vector<std::string>{"tuningChanged({6, []})"});
}

TEST_F(AudioExtTransactionTest, CallsToADeadServiceFailWithDeadObject) {
  binder_sim::KillProcess(service_);
  EXPECT_EQ(proxies_.callback->tuningChanged(RuntimeTuning{}).getStatus(), STATUS_DEAD_OBJECT);
  bool enabled = false;
  EXPECT_EQ(proxies_.dc->getAltEnabled(&enabled).getStatus(), STATUS_DEAD_OBJECT);
  int32_t version = 0;
  EXPECT_EQ(proxies_.dc->getInterfaceVersion(&version).getStatus(), STATUS_DEAD_OBJECT);
}

TEST(AudioExtOnewayDispatchTest, DispatcherDropsTheStatusAndWritesNothing) {
  Recorder recorder;
  recorder.SetMode(Mode::kServiceSpecific);
  auto callback = ndk::SharedRefBase::make<FakeRuntimeTuningCallback>(&recorder);
  ndk::SpAIBinder binder = callback->asBinder();
  ndk::ScopedAParcel in(AParcel_create());
  ndk::ScopedAParcel out(AParcel_create());
  WriteWords(in.get(), {1, 12, 5, 0});
  AParcel_setDataPosition(in.get(), 0);
  EXPECT_EQ(kInterfaces[kCallback].dispatcher(binder.get(), 1, in.get(), out.get()), STATUS_OK);
  EXPECT_EQ(AParcel_getDataSize(out.get()), 0);
  EXPECT_EQ(recorder.Calls(), std::vector<std::string>{"tuningChanged({5, []})"});
}

// ---- fromBinder ---------------------------------------------------------------------------------

template <typename I>
std::string Kind(const std::shared_ptr<I>& object) {
  if (object == nullptr) return "empty";
  return object->isRemote() ? "proxy" : "local";
}

using AudioExtFromBinderTest = ProcessTest;

TEST_F(AudioExtFromBinderTest, BindersBecomeLocalObjectsProxiesOrNothing) {
  std::unique_ptr<ScriptedPeer> same_descriptor, other_descriptor;
  same_descriptor = std::make_unique<ScriptedPeer>(
      kInterfaces[kDc].descriptor,
      [](transaction_code_t, const AParcel*, AParcel* out) { return ReplyOk(out, {1}); });
  other_descriptor = std::make_unique<ScriptedPeer>(
      "vendor.olvane.quarnfield.audio.extension.IDcHandler2",
      [](transaction_code_t, const AParcel*, AParcel* out) { return ReplyOk(out); });
  const std::vector<ndk::SpAIBinder> remote = ClientBinders();

  EXPECT_EQ(IDcHandler::fromBinder(ndk::SpAIBinder()), nullptr);
  EXPECT_EQ(Kind(IDcHandler::fromBinder(remote[kDc])), "proxy");
  EXPECT_NE(std::dynamic_pointer_cast<BpDcHandler>(IDcHandler::fromBinder(remote[kDc])), nullptr);
  EXPECT_EQ(IDcHandler::fromBinder(remote[kSensor]), nullptr);
  EXPECT_EQ(IDcHandler::fromBinder(other_descriptor->binder()), nullptr);

  // A local binder of another class with the same descriptor is reached through a proxy.
  std::shared_ptr<IDcHandler> foreign = IDcHandler::fromBinder(same_descriptor->binder());
  ASSERT_NE(std::dynamic_pointer_cast<BpDcHandler>(foreign), nullptr);
  EXPECT_FALSE(foreign->isRemote());
  bool alt = false;
  EXPECT_TRUE(foreign->getAltEnabled(&alt).isOk());
  EXPECT_TRUE(alt);
  EXPECT_EQ(same_descriptor->calls(IDcHandler::TRANSACTION_getAltEnabled), 1);

  AsService([&] {
    // In the service's own process the stub itself comes back.
    EXPECT_EQ(IDcHandler::fromBinder(fakes_.dc->asBinder()), fakes_.dc);
    EXPECT_EQ(IDcHandler::fromBinder(fakes_.sensor->asBinder()), nullptr);
    std::shared_ptr<IDcHandler> handler;
    EXPECT_TRUE(fakes_.extension->getDcHandler(&handler).isOk());
    EXPECT_EQ(handler, fakes_.dc);
  });
}

TEST(AudioExtInterfaceParcelTest, NullTravelsBothWaysAndAFailedReadLeavesThePointer) {
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(IDcHandler::writeToParcel(parcel.get(), nullptr), STATUS_OK);
  AParcel_setDataPosition(parcel.get(), 0);
  Recorder recorder;
  std::shared_ptr<IDcHandler> value = ndk::SharedRefBase::make<FakeDcHandler>(&recorder);
  EXPECT_EQ(IDcHandler::readFromParcel(parcel.get(), &value), STATUS_OK);
  EXPECT_EQ(value, nullptr);

  std::shared_ptr<IDcHandler> kept = ndk::SharedRefBase::make<FakeDcHandler>(&recorder);
  value = kept;
  EXPECT_EQ(IDcHandler::readFromParcel(parcel.get(), &value), STATUS_NOT_ENOUGH_DATA);
  EXPECT_EQ(value, kept);

  // A local object comes back as itself.
  ndk::ScopedAParcel again(AParcel_create());
  ASSERT_EQ(IDcHandler::writeToParcel(again.get(), kept), STATUS_OK);
  AParcel_setDataPosition(again.get(), 0);
  value = nullptr;
  EXPECT_EQ(IDcHandler::readFromParcel(again.get(), &value), STATUS_OK);
  EXPECT_EQ(value, kept);
}

// ---- Version and hash caches --------------------------------------------------------------------

// A peer of IDcHandler whose answers to the meta codes come from queues; the last answer repeats.
class AudioExtMetaPeerTest : public ProcessTest {
 protected:
  using Answer = std::function<binder_status_t(AParcel*)>;

  void Start(std::vector<Answer> versions, std::vector<Answer> hashes) PW_LOCKS_EXCLUDED(mutex_) {
    {
      std::lock_guard lock(mutex_);
      versions_ = std::move(versions);
      hashes_ = std::move(hashes);
    }
    AsService([&] {
      peer_ = std::make_unique<ScriptedPeer>(
          kInterfaces[kDc].descriptor,
          [this](transaction_code_t code, const AParcel*, AParcel* out) {
            std::lock_guard lock(mutex_);
            std::vector<Answer>& queue = code == 16777215 ? versions_ : hashes_;
            Answer answer = queue.front();
            if (queue.size() > 1) queue.erase(queue.begin());
            return answer(out);
          });
    });
    proxy_ = IDcHandler::fromBinder(ToClient(peer_->binder()));
  }

  void TearDown() override {
    proxy_ = nullptr;
    AsService([&] { peer_.reset(); });
    ProcessTest::TearDown();
  }

  static Answer Version(int32_t version) {
    return [version](AParcel* out) { return ReplyOk(out, {version}); };
  }
  static Answer Hash(std::string hash) {
    return [hash](AParcel* out) {
      ReplyOk(out);
      return ndk::AParcel_writeString(out, hash);
    };
  }
  static Answer Failure(Mode mode) {
    return [mode](AParcel* out) { return AParcel_writeStatusHeader(out, MakeStatus(mode).get()); };
  }

  pw::sync::Mutex mutex_;
  std::vector<Answer> versions_ PW_GUARDED_BY(mutex_);
  std::vector<Answer> hashes_ PW_GUARDED_BY(mutex_);
  std::unique_ptr<ScriptedPeer> peer_;
  std::shared_ptr<IDcHandler> proxy_;
};

TEST_F(AudioExtMetaPeerTest, VersionIsFetchedOnceAfterSuccess) {
  Start({Version(8)}, {Hash(kHash)});
  for (int i = 0; i < 3; ++i) {
    int32_t version = 0;
    EXPECT_TRUE(proxy_->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(version, 8);
  }
  EXPECT_EQ(peer_->calls(16777215), 1);
}

TEST_F(AudioExtMetaPeerTest, FailedVersionFetchesAreNotCached) {
  Start({Failure(Mode::kException), Failure(Mode::kTransportError), Version(7)}, {Hash(kHash)});
  int32_t version = -5;
  EXPECT_EQ(Describe(proxy_->getInterfaceVersion(&version)),
            Describe(MakeStatus(Mode::kException)));
  EXPECT_EQ(proxy_->getInterfaceVersion(&version).getStatus(), STATUS_PERMISSION_DENIED);
  EXPECT_EQ(version, -5);
  EXPECT_TRUE(proxy_->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(proxy_->getInterfaceVersion(&version).isOk());
  EXPECT_EQ(version, 7);
  EXPECT_EQ(peer_->calls(16777215), 3);
}

TEST_F(AudioExtMetaPeerTest, HashIsCachedButAnAnswerOfMinusOneIsAskedAgain) {
  Start({Version(8)}, {Hash("-1"), Hash("-1"), Hash(kHash)});
  std::string hash;
  for (const char* expected : {"-1", "-1", kHash.c_str(), kHash.c_str()}) {
    EXPECT_TRUE(proxy_->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(hash, expected);
  }
  EXPECT_EQ(peer_->calls(16777214), 3);
}

TEST_F(AudioExtMetaPeerTest, FailedHashFetchIsNotCached) {
  Start({Version(8)}, {Failure(Mode::kServiceSpecific), Hash(kHash)});
  std::string hash = "kept";
  EXPECT_EQ(proxy_->getInterfaceHash(&hash).getServiceSpecificError(), 42);
  EXPECT_EQ(hash, "kept");
  EXPECT_TRUE(proxy_->getInterfaceHash(&hash).isOk());
  EXPECT_TRUE(proxy_->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(hash, kHash);
  EXPECT_EQ(peer_->calls(16777214), 2);
}

TEST_F(AudioExtMetaPeerTest, ConcurrentFirstHashCallsMakeOneTransaction) {
  Start({Version(8)}, {Hash(kHash)});
  std::vector<std::thread> threads;
  std::vector<std::string> hashes(4);
  for (std::string& hash : hashes) {
    threads.emplace_back([this, &hash] {
      binder_sim::ScopedProcess as_client(client_);
      proxy_->getInterfaceHash(&hash);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(hashes, std::vector<std::string>(4, kHash));
  EXPECT_EQ(peer_->calls(16777214), 1);
}

// ---- A stub's binder ----------------------------------------------------------------------------

class DumpingDcHandler : public FakeDcHandler {
 public:
  using FakeDcHandler::FakeDcHandler;
  binder_status_t dump(int fd, const char**, uint32_t num_args) override {
    return fd == 7 && num_args == 2 ? STATUS_BAD_INDEX : STATUS_OK;
  }
  binder_status_t handleShellCommand(int, int, int, const char**, uint32_t argc) override {
    return argc == 3 ? STATUS_WOULD_BLOCK : STATUS_OK;
  }
};

TEST(AudioExtStubBinderTest, BinderIsMadeOnceWhileHeldAndKeepsItsStubAlive) {
  Recorder recorder;
  std::shared_ptr<FakeDcHandler> stub = ndk::SharedRefBase::make<FakeDcHandler>(&recorder);
  ndk::SpAIBinder first = stub->asBinder();
  EXPECT_EQ(stub->asBinder(), first);
  EXPECT_FALSE(stub->isRemote());

  ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(first.get()));
  first = nullptr;
  EXPECT_EQ(weak.promote().get(), nullptr);  // held only weakly by the stub
  ndk::SpAIBinder second = stub->asBinder();
  ASSERT_NE(second.get(), nullptr);

  // The binder holds the stub: with every other reference gone it still answers.
  std::weak_ptr<FakeDcHandler> alive = stub;
  stub = nullptr;
  ASSERT_FALSE(alive.expired());
  std::shared_ptr<IDcHandler> again = IDcHandler::fromBinder(second);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->setAltEnabled(true).isOk());
  EXPECT_EQ(recorder.Calls(), std::vector<std::string>{"setAltEnabled(true)"});
  again = nullptr;
  second = nullptr;
  EXPECT_TRUE(alive.expired());
}

TEST_F(AudioExtTransactionTest, DumpAndShellCommandReachTheStub) {
  std::shared_ptr<DumpingDcHandler> stub;
  ndk::SpAIBinder binder;
  AsService([&] {
    stub = ndk::SharedRefBase::make<DumpingDcHandler>(&service_recorder_);
    binder = stub->asBinder();
  });
  std::shared_ptr<IDcHandler> proxy = IDcHandler::fromBinder(ToClient(binder));
  ASSERT_TRUE(proxy->isRemote());
  const char* args[] = {"a", "b", "c"};
  EXPECT_EQ(proxy->dump(7, args, 2), STATUS_BAD_INDEX);
  EXPECT_EQ(proxy->dump(8, args, 2), STATUS_OK);
  EXPECT_EQ(binder_sim::HandleShellCommand(proxy->asBinder().get(), 0, 1, 2, args, 3),
            STATUS_WOULD_BLOCK);
  EXPECT_EQ(proxy->handleShellCommand(0, 1, 2, args, 3), STATUS_OK);  // the proxy's own answer
  proxy = nullptr;
  AsService([&] {
    binder = nullptr;
    stub = nullptr;
  });
}

}  // namespace
}  // namespace audio_ext_test
