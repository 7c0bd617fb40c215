// The service process of the cross-process audio extension suite. It takes CORVANE_ROOT from the
// test, serves the recording fakes and reports on standard output, one line per event:
//   ready            the extension and a callback fake are registered (see the names below)
//   call <call>      a fake was called, as the recorder writes it
// Usage: audio_extension_service_peer <ok|exception|service-specific|transport error>
// The status mode is how every fake answers. A registered callback is called back at once with
// tuningChanged({11, [1, 2]}).
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace audio_ext_test;  // NOLINT
  const std::string mode_name = argc > 1 ? argv[1] : "ok";
  Mode mode = Mode::kOk;
  for (Mode m : {Mode::kOk, Mode::kException, Mode::kServiceSpecific, Mode::kTransportError}) {
    if (mode_name == ModeName(m)) mode = m;
  }
  ABinderProcess_startThreadPool();
  static Recorder recorder;
  recorder.SetMode(mode);
  static Objects fakes = MakeFakes(&recorder);
  recorder.SetHandlers(
      {fakes.dc, fakes.telephony, fakes.sensor, fakes.logger, fakes.drennic, fakes.metrics});
  recorder.SetObserver([](const std::string& call) {
    Say("call " + call);
    if (call == "registerCallback(remote)") {
      std::shared_ptr<IRuntimeTuningCallback> callback = recorder.last_callback();
      if (callback != nullptr) callback->tuningChanged(RuntimeTuning{11, {1, 2}});
    }
  });
  if (AServiceManager_addService(fakes.extension->asBinder().get(), kServiceName) != EX_NONE ||
      AServiceManager_addService(fakes.callback->asBinder().get(), kCallbackName) != EX_NONE) {
    Say("add-failed");
    return 1;
  }
  Say("ready");
  ABinderProcess_joinThreadPool();
  for (;;) pause();
}
