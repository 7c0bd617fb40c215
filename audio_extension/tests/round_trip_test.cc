// Every method of the eight interfaces, called through a proxy in the client process on a stub in
// the service process: the arguments the implementation sees, the result the caller gets and the
// status for each way the implementation can answer.

#include "method_table.h"

namespace audio_ext_test {
namespace {

using Apex = IDrennicHandler::ApexType;

// client_recorder_ backs the client's own callback fake, so calls that the service makes on a
// callback passed as an argument land here and not in service_recorder_.
class AudioExtRoundTripTest : public ProcessTest, public ::testing::WithParamInterface<Row> {
 protected:
  Recorder client_recorder_;
};

TEST_P(AudioExtRoundTripTest, ArgumentsResultAndStatusCrossIntact) {
  const Row& row = GetParam();
  Client client{proxies_, ndk::SharedRefBase::make<FakeRuntimeTuningCallback>(&client_recorder_)};
  size_t calls = 0;
  // Each pass makes one call of the same method. The fake records the call in every mode, so the
  // expected count grows by one per pass, and the recorded request must not depend on how the fake
  // will answer.
  for (Mode mode : {Mode::kOk, Mode::kException, Mode::kServiceSpecific, Mode::kTransportError}) {
    SCOPED_TRACE(ModeName(mode));
    service_recorder_.SetMode(mode);
    const Outcome outcome = row.call(client);
    ASSERT_TRUE(service_recorder_.WaitForCalls(++calls));
    EXPECT_EQ(service_recorder_.Calls().back(), row.request);
    // A oneway call gets no reply, so the caller sees OK even when the fake answers with a
    // failure.
    if (row.oneway) {
      EXPECT_EQ(outcome.status, "OK");
    } else {
      // The exception code, service-specific code, transport status and message must all reach the
      // caller as the fake made them.
      EXPECT_EQ(outcome.status, Describe(MakeStatus(mode)));
      // A failed call leaves the caller's result variable alone.
      EXPECT_EQ(outcome.result, mode == Mode::kOk ? row.result : outcome.initial);
    }
  }
  // Exactly one recorded call per mode, so no call was repeated.
  EXPECT_EQ(service_recorder_.Calls().size(), calls);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, AudioExtRoundTripTest, ::testing::ValuesIn(MethodRows()),
                         RowName);

// The request a proxy sends, as a peer of the interface's descriptor receives it.
class AudioExtWireTest : public ProcessTest, public ::testing::WithParamInterface<Row> {};

// Each interface gets one scripted peer with that interface's descriptor, which replies OK with an
// empty body. Only the peer whose interface name prefixes the row's method, such as "IDcHandler."
// for "IDcHandler.setAltEnabled", is examined.
TEST_P(AudioExtWireTest, RequestHoldsTheMethodCodeAndArgumentsInOrder) {
  const Row& row = GetParam();
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  std::vector<ndk::SpAIBinder> remote;
  size_t target = 0;
  for (size_t i = 0; i < std::size(kInterfaces); ++i) {
    AsService([&] {
      peers.push_back(std::make_unique<ScriptedPeer>(
          kInterfaces[i].descriptor,
          [](transaction_code_t, const AParcel*, AParcel* out) { return ReplyOk(out); }));
    });
    remote.push_back(ToClient(peers.back()->binder()));
    if (row.method.starts_with(std::string(kInterfaces[i].name) + ".")) target = i;
  }
  Objects proxies = FromBinders(remote);
  Recorder client_recorder;
  Client client{proxies, ndk::SharedRefBase::make<FakeRuntimeTuningCallback>(&client_recorder)};
  row.call(client);
  ASSERT_TRUE(peers[target]->WaitForCalls(1));
  const auto [code, words] = peers[target]->last();
  EXPECT_EQ(code, row.code);
  // Rows whose request carries binders have no words, so only their code is checked.
  if (row.words) {
    EXPECT_EQ(words, *row.words);
  }
  // The client's references are dropped first, then the peers are destroyed as the service process
  // that made them.
  proxies = {};
  remote.clear();
  AsService([&] { peers.clear(); });
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, AudioExtWireTest, ::testing::ValuesIn(MethodRows()), RowName);

// Default implementations answer every method as not implemented and leave results alone.
TEST(AudioExtDefaultTest, EveryMethodIsUnknownTransaction) {
  // Default objects are local and need no processes; the client has no callback object, so rows
  // that pass one pass null.
  Objects defaults = MakeDefaults();
  Client client{defaults, nullptr};
  const std::string unknown = Describe(ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION));
  for (const Row& row : MethodRows()) {
    SCOPED_TRACE(row.method);
    const Outcome outcome = row.call(client);
    EXPECT_EQ(outcome.status, unknown);
    EXPECT_EQ(outcome.result, outcome.initial);
  }
  // Every default object has a null binder and is local, and its version and hash getters succeed,
  // overwriting -1 and "stale" with 0 and empty text.
  for (const ndk::SpAIBinder& binder : defaults.Binders()) EXPECT_EQ(binder.get(), nullptr);
  EXPECT_FALSE(defaults.sensor->isRemote());
  int32_t version = -1;
  std::string hash = "stale";
  EXPECT_TRUE(defaults.dc->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(defaults.telephony->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 0);
  EXPECT_EQ(hash, "");
  // An object without a binder travels as a null binder.
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(IDcHandler::writeToParcel(parcel.get(), defaults.dc), STATUS_OK);
  AParcel_setDataPosition(parcel.get(), 0);
  // `read` starts non-null, so the test can see that reading a null binder clears it.
  std::shared_ptr<IDcHandler> read = defaults.dc;
  ASSERT_EQ(IDcHandler::readFromParcel(parcel.get(), &read), STATUS_OK);
  EXPECT_EQ(read, nullptr);
}

using AudioExtHandlerTest = ProcessTest;

// The handlers the getters hand out are proxies that reach the service's own handler objects.
TEST_F(AudioExtHandlerTest, GettersHandOutProxiesOfTheServiceHandlers) {
  std::shared_ptr<IDcHandler> dc;
  std::shared_ptr<ITelephonyHandler> telephony;
  std::shared_ptr<ISensorHandler> sensor;
  std::shared_ptr<IAudioLoggerHandler> logger;
  std::shared_ptr<IDrennicHandler> drennic;
  std::shared_ptr<IAudioMetricDataReader> metrics;
  ASSERT_TRUE(proxies_.extension->getDcHandler(&dc).isOk());
  ASSERT_TRUE(proxies_.extension->getTelephonyHandler(&telephony).isOk());
  ASSERT_TRUE(proxies_.extension->getSensorHandler(&sensor).isOk());
  ASSERT_TRUE(proxies_.extension->getAudioLoggerHandler(&logger).isOk());
  ASSERT_TRUE(proxies_.extension->getDrennicHandler(&drennic).isOk());
  ASSERT_TRUE(proxies_.extension->getAudioMetricDataReader(&metrics).isOk());
  // The six getter calls are recorded too, so the count is taken after them and only calls on the
  // handed-out handlers are compared. Each such call reaching service_recorder_ shows that the
  // handler is one of the fakes registered in SetUp. Apex(1) shows as 1 because enums are
  // described by their underlying value.
  const size_t before = service_recorder_.Calls().size();
  bool alt = false;
  int32_t count = 0;
  EXPECT_TRUE(dc->getAltEnabled(&alt).isOk());
  EXPECT_TRUE(telephony->setNonTerrestrialNetworksEnabled(false).isOk());
  EXPECT_TRUE(sensor->setAlwaysAvailableDisplayEnabled(false).isOk());
  EXPECT_TRUE(logger->resetRecorders().isOk());
  EXPECT_TRUE(drennic->notifyApexUpdateCompletion(Apex(1)).isOk());
  EXPECT_TRUE(metrics->getCodecCrashedCountFromLastCallEvent(&count).isOk());
  const std::vector<std::string> calls = service_recorder_.Calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (std::vector<std::string>{"getAltEnabled()", "setNonTerrestrialNetworksEnabled(false)",
                                      "setAlwaysAvailableDisplayEnabled(false)", "resetRecorders()",
                                      "notifyApexUpdateCompletion(1)",
                                      "getCodecCrashedCountFromLastCallEvent()"}));
}

TEST_F(AudioExtHandlerTest, EmptyHandlerReachesTheCallerAsEmptyPointer) {
  // With no handlers set, every getter fake answers OK with a null pointer.
  service_recorder_.SetHandlers({});
  auto dc = ndk::SharedRefBase::make<IDcHandlerDefault>();  // a stale value to be overwritten
  std::shared_ptr<IDcHandler> result = dc;
  ndk::ScopedAStatus status = proxies_.extension->getDcHandler(&result);
  EXPECT_TRUE(status.isOk()) << Describe(status);
  EXPECT_EQ(result, nullptr);
}

// A registered callback is the caller's own object: the service's calls on it reach the client.
TEST_F(AudioExtHandlerTest, RegisteredCallbackReachesTheClientObject) {
  Recorder client_recorder;
  auto callback = ndk::SharedRefBase::make<FakeRuntimeTuningCallback>(&client_recorder);
  // The service keeps the callback as the last one registered. There it is a proxy, so it must be
  // used as the service process, and its call crosses back to the client's fake.
  ASSERT_TRUE(proxies_.extension->registerCallback(callback).isOk());
  AsService([&] {
    std::shared_ptr<IRuntimeTuningCallback> received = service_recorder_.last_callback();
    ASSERT_NE(received, nullptr);
    EXPECT_TRUE(received->isRemote());
    EXPECT_TRUE(received->tuningChanged(RuntimeTuning{11, {1, 2}}).isOk());
  });
  ASSERT_TRUE(client_recorder.WaitForCalls(1));
  EXPECT_EQ(client_recorder.Calls(), std::vector<std::string>{"tuningChanged({11, [1, 2]})"});
}

}  // namespace
}  // namespace audio_ext_test
