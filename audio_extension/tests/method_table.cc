/*
 * Builds the case table that drives the audio extension interface tests. Each row pairs a case
 * name and a per-interface method number with the expected argument words, a lambda that makes the
 * call through one of the client's proxies, the expected call text and the expected result text.
 * The number restarts at 1 for each interface, so it identifies a row only together with the
 * interface in the name. Rows that pass a callback object give std::nullopt instead of words, and
 * a trailing true marks the one-way callback row.
 */
#include "method_table.h"

namespace audio_ext_test {
namespace {

using T = RuntimeTuning;
using Apex = IDrennicHandler::ApexType;

}  // namespace

// The rows are built once, on the first call, as a function-local static. C++ makes that
// initialization thread-safe, and every caller shares the same immutable vector.
const std::vector<Row>& MethodRows() {
  static const std::vector<Row> rows = {
      // IAudioExtension
      {"IAudioExtension.updateCallStatus", 1,
       Words{2, 1, 16, 1, 2, 3, 1, 16, -4, 5, 2147483647, -2},
       [](Client& c) {
         // The expected words start with the vector length 2. Each session then contributes a 1, a
         // 16 and its three fields, and the call type -2 comes last. The 16 counts bytes: four
         // 4-byte words, one for the size itself and three for the fields.
         return Invoke(c.proxies.extension, &IAudioExtension::updateCallStatus,
                       std::vector<CallSession>{{1, 2, 3}, {-4, 5, 2147483647}}, CallType(-2));
       },
       "updateCallStatus([{1, 2, 3}, {-4, 5, 2147483647}], -2)", "true"},
      {"IAudioExtension.updateCallStatus_empty", 1, Words{0, 7},
       [](Client& c) {
         // An empty vector encodes as its count 0 followed directly by the type 7, with no
         // per-element words.
         return Invoke(c.proxies.extension, &IAudioExtension::updateCallStatus,
                       std::vector<CallSession>{}, CallType(7));
       },
       "updateCallStatus([], 7)", "true"},
      {"IAudioExtension.updateNetwork", 2, Words{1, 12, -1, 65536},
       [](Client& c) {
         // With two fields the size word is 12, the size word plus two fields. 65536 does not fit
         // in 16 bits, so any narrowing of the field would change the word.
         return Invoke(c.proxies.extension, &IAudioExtension::updateNetwork,
                       NetworkInfo{-1, 65536});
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
       [](Client& c) {
         // Setter rows in this group expect an empty result text, while the matching getters
         // expect true.
         return Invoke(c.proxies.extension, &IAudioExtension::setQelVoipCoex, false);
       },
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
         // The size is 16 for four words: size, the field 3, the byte count 3 and one packed word.
         // The bytes 1, -128 and 127 are 0x01, 0x80 and 0x7F, packed low byte first with a zero
         // pad, giving 0x007F8001.
         return Invoke(c.proxies.extension, &IAudioExtension::getRuntimeTuningBuffer,
                       T{3, {1, -128, 127}});
       },
       "getRuntimeTuningBuffer({3, [1, -128, 127]})", "{77, [5, -6, 7]}"},
      {"IAudioExtension.setRuntimeTuningBuffer", 11, Words{1, 12, -9, 0},
       [](Client& c) {
         // With no bytes the size is 12: the size word, the -9 field and a zero count, with no
         // packed word after it.
         return Invoke(c.proxies.extension, &IAudioExtension::setRuntimeTuningBuffer, T{-9, {}});
       },
       "setRuntimeTuningBuffer({-9, []})", "true"},
      {"IAudioExtension.registerCallback", 12, std::nullopt,
       [](Client& c) {
         // Only the callback rows carry std::nullopt in place of a word list. The argument is the
         // client's own callback, shown as remote in the call text.
         return Invoke(c.proxies.extension, &IAudioExtension::registerCallback, c.callback);
       },
       "registerCallback(remote)", ""},
      {"IAudioExtension.registerCallback_null", 12, std::nullopt,
       [](Client& c) {
         // A default-constructed shared_ptr is a null callback, and the call text shows it as null
         // rather than remote.
         return Invoke(c.proxies.extension, &IAudioExtension::registerCallback,
                       std::shared_ptr<IRuntimeTuningCallback>());
       },
       "registerCallback(null)", ""},
      {"IAudioExtension.unregisterCallback", 13, std::nullopt,
       [](Client& c) {
         // Unregistration passes the same c.callback object that the registration row passed.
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
       [](Client& c) {
         // Each handler getter expects the text remote, which is also how callback objects passed
         // in are written.
         return Invoke(c.proxies.extension, &IAudioExtension::getAudioLoggerHandler);
       },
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
         // The leading 7 is the string length in 16-bit units. The units are then packed two per
         // word, low half first: 'm' 0x6D and 'i' 0x69 make 0x0069006D. The last word pairs the
         // final unit with a zero terminator, and the trailing 1 is true.
         return Invoke(c.proxies.logger, &IAudioLoggerHandler::setRecorderEnabled,
                       std::string("mic \xe2\x82\xac 1"), true);
       },
       "setRecorderEnabled(\"mic \xe2\x82\xac 1\", true)", ""},
      {"IAudioLoggerHandler.setRecorderEnabled_empty", 2, Words{0, 0, 0},
       [](Client& c) {
         // An empty string encodes as length 0, then one zero word for the terminator, then 0 for
         // false.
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
         // A scalar argument is one word, so the index -1 appears unchanged, and the expected
         // result is also negative.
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
         // 2147483647 is the largest 32-bit signed value and encodes as a single word. The
         // expected result is written as the decimal 3.25.
         return Invoke(c.proxies.metrics,
                       &IAudioMetricDataReader::getSpeakerImpedanceAtSpeakerIndex, 2147483647);
       },
       "getSpeakerImpedanceAtSpeakerIndex(2147483647)", "3.25"},
      // IDcHandler
      {"IDcHandler.setFeatureEnabled", 1, Words{-128, 1},
       [](Client& c) {
         // The enum is built from the raw integer -128, which appears as one word, followed by 1
         // for true.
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
       [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::getAltEnabled); },
       "getAltEnabled()", "true"},
      {"IDcHandler.setAltEnabled", 5, Words{1},
       [](Client& c) { return Invoke(c.proxies.dc, &IDcHandler::setAltEnabled, true); },
       "setAltEnabled(true)", ""},
      {"IDcHandler.setTranslationLatency", 6, Words{-3, 250},
       [](Client& c) {
         // Both the enum built from -3 and the integer 250 take one word each, in argument order.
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
         // The same packing applies as for getRuntimeTuningBuffer. The bytes 9, 0 and -1 are 0x09,
         // 0x00 and 0xFF, low byte first, giving 0x00FF0009 after the field 5 and the count 3.
         return Invoke(c.proxies.callback, &IRuntimeTuningCallback::tuningChanged,
                       T{5, {9, 0, -1}});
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
         // Apex is the alias for IDrennicHandler::ApexType declared above. The value 123456 is
         // encoded as that single word.
         return Invoke(c.proxies.drennic, &IDrennicHandler::notifyApexUpdateCompletion,
                       Apex(123456));
       },
       "notifyApexUpdateCompletion(123456)", ""},
      {"ITelephonyHandler.setNonTerrestrialNetworksEnabled", 1, Words{1},
       [](Client& c) {
         // As in every single-bool row, true encodes as the word 1 and the expected result text is
         // empty.
         return Invoke(c.proxies.telephony, &ITelephonyHandler::setNonTerrestrialNetworksEnabled,
                       true);
       },
       "setNonTerrestrialNetworksEnabled(true)", ""},
  };
  // The reference stays valid for the rest of the program, because it refers to the function-local
  // static.
  return rows;
}

}  // namespace audio_ext_test
