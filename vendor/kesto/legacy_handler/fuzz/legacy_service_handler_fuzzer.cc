// The modem's requests and indications on the legacy link, one payload kind per target
// (LEGACY_FUZZ_PAYLOAD): the input is that payload's sub-message, delivered in a request and in an
// indication envelope to a server whose files live in a root of their own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core_fakes.h"
#include "corvane/test_root.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_file_directory.h"
#include "pw_toolchain/no_destructor.h"

namespace {

using norrel_modem::corvane_platform_core::testing::FakeIoHandler;
using ossel_message::OsselMessage;

// The payload's sub-message, parsed from the input; false when it does not parse.
bool SetPayload(OsselMessage& m, const uint8_t* data, size_t size) {
  const int length = static_cast<int>(size);
  switch (LEGACY_FUZZ_PAYLOAD) {
    case OsselMessage::kModemStatMessage:
      return m.mutable_modem_stat_message()->ParseFromArray(data, length);
    case OsselMessage::kExtendedLogMessage:
      return m.mutable_extended_log_message()->ParseFromArray(data, length);
    case OsselMessage::kPropertyMessage:
      return m.mutable_property_message()->ParseFromArray(data, length);
    case OsselMessage::kUserspaceLogMessage:
      return m.mutable_userspace_log_message()->ParseFromArray(data, length);
    case OsselMessage::kFileMessage:
      return m.mutable_file_message()->ParseFromArray(data, length);
    case OsselMessage::kModemTemperatureMessage:
      return m.mutable_modem_temperature_message()->ParseFromArray(data, length);
    case OsselMessage::kUecapFileMessage:
      return m.mutable_uecap_file_message()->ParseFromArray(data, length);
    case OsselMessage::kEventMessage:
      return m.mutable_event_message()->ParseFromArray(data, length);
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static corvane::testing::TempRoot* const root = [] {
    static pw::NoDestructor<corvane::testing::TempRoot> r;
    for (const char* dir : {"/data/vendor/radio/mds/", "/data/vendor/radio/sim/",
                            "/mnt/vendor/modem_userdata/replay/", "/data/vendor/radio/ota_uecap/",
                            "/data/vendor/radio/extended_logs/", "/data/vendor/modem_stat/",
                            norrel_modem::kesto::kModemTempFileDir}) {
      r->MakeDirs(dir);
    }
    r->WriteFile("/vendor/firmware/uecapconfig/caps", std::string("\x08\x05", 2) + "capability");
    r->WriteFile("/data/vendor/radio/sim/sim", "0123456789");
    r->WriteFile(norrel_modem::kesto::kModemTemperatureDriver, "");
    return r.get();
  }();
  (void)root;
  static FakeIoHandler io;
  static norrel_modem::kesto::MessageServerLegacy server("KestoLegacy", &io);

  OsselMessage message;
  if (!SetPayload(message, data, size)) return 0;
  message.set_message_id(LEGACY_FUZZ_PAYLOAD);
  message.set_token(7);
  for (const auto type :
       {ossel_message::OSSEL_MESSAGE_TYPE_REQUEST, ossel_message::OSSEL_MESSAGE_TYPE_INDICATION}) {
    message.set_type(type);
    const std::string bytes = message.SerializeAsString();
    (void)server.ProcessReceivedMessage(
        pw::ConstByteSpan(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
  }
  io.clear();
  return 0;
}
