// Arbitrary bytes as one PushEvents batch, through the dating and both writers.
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane_platform/vipc/services/event_insight/event_insight.h"
#include "pw_toolchain/no_destructor.h"

namespace {

// A database whose strings make the log writer split pairs and decode every kind of argument.
const vems::event_insight::Detokenizer& FuzzDetokenizer() {
  static const auto* const detokenizer = [] {
    char name[] = "/tmp/push_events_fuzzer.XXXXXX";
    android::base::unique_fd fd(mkstemp(name));
    std::string db("TOKENS\0\0", 8);
    // U+25A0 starts a key, U+2666 separates it from its value.
    const std::string key = "\xE2\x96\xA0";
    const std::string sep = "\xE2\x99\xA6";
    const std::string strings[] = {key + "domain" + sep + "%s" + key + "fmt" + sep + "%d %u",
                                   "plain %x %c %f %lld", key + "mod" + sep + "%s"};
    auto le32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) db.push_back(static_cast<char>(v >> (8 * i)));
    };
    le32(3);
    le32(0);
    for (uint32_t i = 0; i < 3; ++i) {
      le32(i + 1);
      le32(0xFFFFFFFFu);
    }
    for (const std::string& s : strings) db += s + '\0';
    if (fd.ok()) {
      (void)!write(fd.get(), db.data(), db.size());
      fd.reset();
    }
    static const pw::NoDestructor<vems::event_insight::Detokenizer> held(name);
    return held.get();
  }();
  return *detokenizer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vems::event_insight::LogcatTraceWriter* const log_writer = [] {
    android::base::SetMinimumLogSeverity(android::base::FATAL);
    static pw::NoDestructor<vems::event_insight::LogcatTraceWriter> held(&FuzzDetokenizer());
    return held.get();
  }();
  static vems::event_insight::EventInsight insight(
      []() -> const vems::event_insight::Detokenizer& { return FuzzDetokenizer(); },
      &vems::event_insight::GetPerfettoTraceWriter(), log_writer);
  const pw::ConstByteSpan payload(reinterpret_cast<const std::byte*>(data), size);
  insight.HandleTraces(payload);
  // Extreme receive times too: the dating saturates instead of overflowing.
  insight.ProcessTraces(
      insight.ConvertTracePayloadToTraceWithApTime(payload, INT64_MIN, INT64_MAX));
  return 0;
}
