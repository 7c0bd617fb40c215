// The audio extension library between two real processes: this test program is the client, and
// audio_extension_service_peer serves the recording fakes; calls travel over the cross-process
// binder transport. Every method of the package's table runs for each way the service answers,
// and the service calls a registered callback back into this process.
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "method_table.h"

namespace corvane::e2e {
namespace {

using namespace audio_ext_test;  // NOLINT

constexpr char kHash[] = "048d846382a06e04473d658ac9c57d0f34d3739b";

class AudioExtensionE2eTest : public E2eTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override { ABinderProcess_startThreadPool(); }

  // The last call the service process reported.
  std::string LastCall() const {
    const std::string out = service_->Output();
    const size_t start = out.rfind("\ncall ");
    if (start == std::string::npos) return "";
    const size_t end = out.find('\n', start + 1);
    return out.substr(start + 6, end == std::string::npos ? std::string::npos : end - start - 6);
  }

  std::unique_ptr<Process> service_;
};

TEST_P(AudioExtensionE2eTest, EveryMethodCrossesBetweenTwoProcesses) {
  const Mode mode = GetParam();
  service_ = Process::Start(AUDIO_EXT_SERVICE_PEER, {ModeName(mode)}, root_.Path("/service.log"));
  ASSERT_NE(service_, nullptr);
  ASSERT_TRUE(service_->WaitForOutput("ready\n")) << service_->Output();

  Objects proxies;
  proxies.extension =
      IAudioExtension::fromBinder(ndk::SpAIBinder(AServiceManager_waitForService(kServiceName)));
  proxies.callback = IRuntimeTuningCallback::fromBinder(
      ndk::SpAIBinder(AServiceManager_waitForService(kCallbackName)));
  ASSERT_NE(proxies.extension, nullptr);
  ASSERT_NE(proxies.callback, nullptr);
  EXPECT_TRUE(proxies.extension->isRemote());
  // The meta transactions are answered by the library itself, whatever the implementation does.
  int32_t version = 0;
  std::string hash;
  ASSERT_TRUE(proxies.extension->getInterfaceVersion(&version).isOk());
  ASSERT_TRUE(proxies.callback->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 8);
  EXPECT_EQ(hash, kHash);
  int calls = 0;
  if (mode == Mode::kOk) {
    // The handlers come from the getters, as proxies of the service's own objects.
    ASSERT_TRUE(proxies.extension->getDcHandler(&proxies.dc).isOk());
    ASSERT_TRUE(proxies.extension->getTelephonyHandler(&proxies.telephony).isOk());
    ASSERT_TRUE(proxies.extension->getSensorHandler(&proxies.sensor).isOk());
    ASSERT_TRUE(proxies.extension->getAudioLoggerHandler(&proxies.logger).isOk());
    ASSERT_TRUE(proxies.extension->getDrennicHandler(&proxies.drennic).isOk());
    ASSERT_TRUE(proxies.extension->getAudioMetricDataReader(&proxies.metrics).isOk());
    calls = 6;
    ASSERT_TRUE(service_->WaitForOutput("\ncall ", calls));
  }

  Recorder client_recorder;
  Client client{proxies, ndk::SharedRefBase::make<FakeRuntimeTuningCallback>(&client_recorder)};
  size_t callbacks = 0;
  for (const Row& row : MethodRows()) {
    SCOPED_TRACE(row.method);
    // Only the extension and the callback are reachable when the getters fail.
    if (mode != Mode::kOk && !row.method.starts_with("IAudioExtension.") &&
        !row.method.starts_with("IRuntimeTuningCallback.")) {
      continue;
    }
    const Outcome outcome = row.call(client);
    ASSERT_TRUE(service_->WaitForOutput("\ncall ", ++calls)) << service_->Output();
    EXPECT_EQ(LastCall(), row.request);
    if (row.oneway) {
      EXPECT_EQ(outcome.status, "OK");
    } else {
      EXPECT_EQ(outcome.status, Describe(MakeStatus(mode)));
      // A failed call leaves the caller's result variable alone.
      EXPECT_EQ(outcome.result, mode == Mode::kOk ? row.result : outcome.initial);
    }
    if (row.request == "registerCallback(remote)") {
      // The service called this process's own callback object back.
      ASSERT_TRUE(client_recorder.WaitForCalls(++callbacks));
      EXPECT_EQ(client_recorder.Calls().back(), "tuningChanged({11, [1, 2]})");
    }
  }
  EXPECT_EQ(callbacks, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryStatus, AudioExtensionE2eTest,
                         ::testing::Values(Mode::kOk, Mode::kException, Mode::kServiceSpecific,
                                           Mode::kTransportError),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           std::string name = ModeName(info.param);
                           for (char& c : name) {
                             if (c == '-' || c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace corvane::e2e
