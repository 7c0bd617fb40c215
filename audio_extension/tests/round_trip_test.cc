// Every method of the eight interfaces, called through a proxy in the client process on a stub in
// the service process: the arguments the implementation sees, the result the caller gets and the
// status for each way the implementation can answer.

#include <optional>
#include <tuple>

#include "test_support.h"

namespace audio_ext_test {
namespace {

struct Outcome {
  std::string status;
  std::string result;   // the caller's result variable after the call
  std::string initial;  // the same variable before the call
};

// Calls a proxy method with a fresh result variable (when the method has one).
template <typename I, typename... P, typename... A>
Outcome Invoke(const std::shared_ptr<I>& proxy, ndk::ScopedAStatus (I::*method)(P...),
               const A&... args) {
  if constexpr (sizeof...(P) == sizeof...(A) + 1) {
    using Result = std::remove_pointer_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;
    Result result{};
    const std::string initial = Describe(result);
    ndk::ScopedAStatus status = ((*proxy).*method)(args..., &result);
    return {Describe(status), Describe(result), initial};
  } else {
    ndk::ScopedAStatus status = ((*proxy).*method)(args...);
    return {Describe(status), "", ""};
  }
}

struct Client {
  Objects& proxies;
  std::shared_ptr<IRuntimeTuningCallback> callback;  // a local object of the client
};

struct Row {
  std::string method;
  transaction_code_t code;
  std::optional<Words> words;  // the request after the interface token; binders are not words
  std::function<Outcome(Client&)> call;
  std::string request;  // as the implementation records it
  std::string result;   // as the caller sees it on success
  bool oneway = false;
};

// Keeps test names readable.
void PrintTo(const Row& row, std::ostream* out) { *out << row.method; }

using T = RuntimeTuning;
using Apex = IDrennicHandler::ApexType;

const Row kRows[] = {
    // IAudioExtension
    {"IAudioExtension.updateCallStatus", 1, Words{2, 1, 16, 1, 2, 3, 1, 16, -4, 5, 2147483647, -2},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::updateCallStatus,
                     std::vector<CallSession>{{1, 2, 3}, {-4, 5, 2147483647}}, CallType(-2));
     },
     "updateCallStatus([{1, 2, 3}, {-4, 5, 2147483647}], -2)", "true"},
    {"IAudioExtension.updateCallStatus_empty", 1, Words{0, 7},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::updateCallStatus,
                     std::vector<CallSession>{}, CallType(7));
     },
     "updateCallStatus([], 7)", "true"},
    {"IAudioExtension.updateNetwork", 2, Words{1, 12, -1, 65536},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::updateNetwork, NetworkInfo{-1, 65536});
     },
     "updateNetwork({-1, 65536})", "true"},
    {"IAudioExtension.getQelEnabled", 3, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getQelEnabled); },
     "getQelEnabled()", "true"},
    {"IAudioExtension.setQelEnabled", 4, Words{1},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::setQelEnabled, true); },
     "setQelEnabled(true)", ""},
    {"IAudioExtension.getQelVoipCoex", 5, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getQelVoipCoex); },
     "getQelVoipCoex()", "true"},
    {"IAudioExtension.setQelVoipCoex", 6, Words{0},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::setQelVoipCoex, false); },
     "setQelVoipCoex(false)", ""},
    {"IAudioExtension.isQelUnsupportedProtocolExisted", 7, Words{},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::isQelUnsupportedProtocolExisted);
     },
     "isQelUnsupportedProtocolExisted()", "true"},
    {"IAudioExtension.getQelUnsupported", 8, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getQelUnsupported); },
     "getQelUnsupported()", "true"},
    {"IAudioExtension.setQelUnsupported", 9, Words{1},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::setQelUnsupported, true);
     },
     "setQelUnsupported(true)", ""},
    {"IAudioExtension.getRuntimeTuningBuffer", 10, Words{1, 16, 3, 3, 0x007F8001},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::getRuntimeTuningBuffer,
                     T{3, {1, -128, 127}});
     },
     "getRuntimeTuningBuffer({3, [1, -128, 127]})", "{77, [5, -6, 7]}"},
    {"IAudioExtension.setRuntimeTuningBuffer", 11, Words{1, 12, -9, 0},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::setRuntimeTuningBuffer, T{-9, {}});
     },
     "setRuntimeTuningBuffer({-9, []})", "true"},
    {"IAudioExtension.registerCallback", 12, std::nullopt,
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::registerCallback, c.callback);
     },
     "registerCallback(remote)", ""},
    {"IAudioExtension.registerCallback_null", 12, std::nullopt,
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::registerCallback,
                     std::shared_ptr<IRuntimeTuningCallback>());
     },
     "registerCallback(null)", ""},
    {"IAudioExtension.unregisterCallback", 13, std::nullopt,
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::unregisterCallback, c.callback);
     },
     "unregisterCallback(remote)", ""},
    {"IAudioExtension.getDcHandler", 14, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getDcHandler); },
     "getDcHandler()", "remote"},
    {"IAudioExtension.getTelephonyHandler", 15, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getTelephonyHandler); },
     "getTelephonyHandler()", "remote"},
    {"IAudioExtension.getSensorHandler", 16, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getSensorHandler); },
     "getSensorHandler()", "remote"},
    {"IAudioExtension.getAudioLoggerHandler", 17, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getAudioLoggerHandler); },
     "getAudioLoggerHandler()", "remote"},
    {"IAudioExtension.getDrennicHandler", 18, Words{},
     [](Client& c) { return Invoke(c.proxies.extension, &IAudioExtension::getDrennicHandler); },
     "getDrennicHandler()", "remote"},
    {"IAudioExtension.getAudioMetricDataReader", 19, Words{},
     [](Client& c) {
       return Invoke(c.proxies.extension, &IAudioExtension::getAudioMetricDataReader);
     },
     "getAudioMetricDataReader()", "remote"},
    // IAudioLoggerHandler
    {"IAudioLoggerHandler.getRecordableUsecases", 1, Words{},
     [](Client& c) {
       return Invoke(c.proxies.logger, &IAudioLoggerHandler::getRecordableUsecases);
     },
     "getRecordableUsecases()", "[\"usecase-a\", \"\", \"\xc3\xbc-ok\"]"},
    {"IAudioLoggerHandler.setRecorderEnabled", 2,
     Words{7, 0x0069006D, 0x00200063, 0x002020AC, 0x00000031, 1},
     [](Client& c) {
       return Invoke(c.proxies.logger, &IAudioLoggerHandler::setRecorderEnabled,
                     std::string("mic \xe2\x82\xac 1"), true);
     },
     "setRecorderEnabled(\"mic \xe2\x82\xac 1\", true)", ""},
    {"IAudioLoggerHandler.setRecorderEnabled_empty", 2, Words{0, 0, 0},
     [](Client& c) {
       return Invoke(c.proxies.logger, &IAudioLoggerHandler::setRecorderEnabled, std::string(),
                     false);
     },
     "setRecorderEnabled(\"\", false)", ""},
    {"IAudioLoggerHandler.resetRecorders", 3, Words{},
     [](Client& c) { return Invoke(c.proxies.logger, &IAudioLoggerHandler::resetRecorders); },
     "resetRecorders()", ""},
    {"IAudioLoggerHandler.setEncodeEnabled", 4, Words{1},
     [](Client& c) {
       return Invoke(c.proxies.logger, &IAudioLoggerHandler::setEncodeEnabled, true);
     },
     "setEncodeEnabled(true)", ""},
    // IAudioMetricDataReader
    {"IAudioMetricDataReader.getMicStateAtMicIndex", 1, Words{-1},
     [](Client& c) {
       return Invoke(c.proxies.metrics, &IAudioMetricDataReader::getMicStateAtMicIndex, -1);
     },
     "getMicStateAtMicIndex(-1)", "-9"},
    {"IAudioMetricDataReader.getCodecCrashedCountFromLastCallEvent", 2, Words{},
     [](Client& c) {
       return Invoke(c.proxies.metrics,
                     &IAudioMetricDataReader::getCodecCrashedCountFromLastCallEvent);
     },
     "getCodecCrashedCountFromLastCallEvent()", "-123456"},
    {"IAudioMetricDataReader.getSpeakerImpedanceAtSpeakerIndex", 3, Words{2147483647},
     [](Client& c) {
       return Invoke(c.proxies.metrics, &IAudioMetricDataReader::getSpeakerImpedanceAtSpeakerIndex,
                     2147483647);
     },
     "getSpeakerImpedanceAtSpeakerIndex(2147483647)", "3.25"},
    // IDcHandler
    {"IDcHandler.setFeatureEnabled", 1, Words{-128, 1},
     [](Client& c) {
       return Invoke(c.proxies.dc, &IDcHandler::setFeatureEnabled, GlemsorFeature(-128), true);
     },
     "setFeatureEnabled(-128, true)", ""},
    {"IDcHandler.setIsAnyCameraOn", 2, Words{1},
     [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::setIsAnyCameraOn, true); },
     "setIsAnyCameraOn(true)", ""},
    {"IDcHandler.setIsAnyPlaybackActive", 3, Words{0},
     [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::setIsAnyPlaybackActive, false); },
     "setIsAnyPlaybackActive(false)", ""},
    {"IDcHandler.getAltEnabled", 4, Words{},
     [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::getAltEnabled); }, "getAltEnabled()",
     "true"},
    {"IDcHandler.setAltEnabled", 5, Words{1},
     [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::setAltEnabled, true); },
     "setAltEnabled(true)", ""},
    {"IDcHandler.setTranslationLatency", 6, Words{-3, 250},
     [](Client& c) {
       return Invoke(c.proxies.dc, &IDcHandler::setTranslationLatency, UseCase(-3), 250);
     },
     "setTranslationLatency(-3, 250)", ""},
    {"IDcHandler.getKivrelEnabled", 7, Words{},
     [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::getKivrelEnabled); },
     "getKivrelEnabled()", "true"},
    {"IDcHandler.setKivrelEnabled", 8, Words{0},
     [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::setKivrelEnabled, false); },
     "setKivrelEnabled(false)", ""},
    // IRuntimeTuningCallback: one-way, so the caller sees the hand-over, never the answer.
    {"IRuntimeTuningCallback.tuningChanged", 1, Words{1, 16, 5, 3, 0x00FF0009},
     [](Client& c) {
       return Invoke(c.proxies.callback, &IRuntimeTuningCallback::tuningChanged, T{5, {9, 0, -1}});
     },
     "tuningChanged({5, [9, 0, -1]})", "", true},
    // ISensorHandler, IDrennicHandler, ITelephonyHandler
    {"ISensorHandler.setAlwaysAvailableDisplayEnabled", 1, Words{1},
     [](Client& c) {
       return Invoke(c.proxies.sensor, &ISensorHandler::setAlwaysAvailableDisplayEnabled, true);
     },
     "setAlwaysAvailableDisplayEnabled(true)", ""},
    {"IDrennicHandler.notifyApexUpdateCompletion", 1, Words{123456},
     [](Client& c) {
       return Invoke(c.proxies.drennic, &IDrennicHandler::notifyApexUpdateCompletion, Apex(123456));
     },
     "notifyApexUpdateCompletion(123456)", ""},
    {"ITelephonyHandler.setNonTerrestrialNetworksEnabled", 1, Words{1},
     [](Client& c) {
       return Invoke(c.proxies.telephony, &ITelephonyHandler::setNonTerrestrialNetworksEnabled,
                     true);
     },
     "setNonTerrestrialNetworksEnabled(true)", ""},
};

class AudioExtRoundTripTest : public ProcessTest, public ::testing::WithParamInterface<Row> {
 protected:
  Recorder client_recorder_;
};

TEST_P(AudioExtRoundTripTest, ArgumentsResultAndStatusCrossIntact) {
  const Row& row = GetParam();
  Client client{proxies_, ndk::SharedRefBase::make<FakeRuntimeTuningCallback>(&client_recorder_)};
  size_t calls = 0;
  for (Mode mode : {Mode::kOk, Mode::kException, Mode::kServiceSpecific, Mode::kTransportError}) {
    SCOPED_TRACE(ModeName(mode));
    service_recorder_.SetMode(mode);
    const Outcome outcome = row.call(client);
    ASSERT_TRUE(service_recorder_.WaitForCalls(++calls));
    EXPECT_EQ(service_recorder_.Calls().back(), row.request);
    if (row.oneway) {
      EXPECT_EQ(outcome.status, "OK");
    } else {
      EXPECT_EQ(outcome.status, Describe(MakeStatus(mode)));
      // A failed call leaves the caller's result variable alone.
      EXPECT_EQ(outcome.result, mode == Mode::kOk ? row.result : outcome.initial);
    }
  }
  EXPECT_EQ(service_recorder_.Calls().size(), calls);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.method;
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, AudioExtRoundTripTest, ::testing::ValuesIn(kRows), RowName);

// The request a proxy sends, as a peer of the interface's descriptor receives it.
class AudioExtWireTest : public ProcessTest, public ::testing::WithParamInterface<Row> {};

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
  if (row.words) {
    EXPECT_EQ(words, *row.words);
  }
  proxies = {};
  remote.clear();
  AsService([&] { peers.clear(); });
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, AudioExtWireTest, ::testing::ValuesIn(kRows), RowName);

// Default implementations answer every method as not implemented and leave results alone.
TEST(AudioExtDefaultTest, EveryMethodIsUnknownTransaction) {
  Objects defaults = MakeDefaults();
  Client client{defaults, nullptr};
  const std::string unknown = Describe(ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.method);
    const Outcome outcome = row.call(client);
    EXPECT_EQ(outcome.status, unknown);
    EXPECT_EQ(outcome.result, outcome.initial);
  }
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
