// Frames from the modem on the legacy link: parsing, every header read, and the server's sorting
// of the frame (responses against a pending request, requests and indications to the handler).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core_fakes.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"

namespace {

using norrel_modem::corvane_platform_core::testing::FakeIoHandler;
using norrel_modem::kesto::KestoMessage;
using norrel_modem::kesto::MessageServerLegacy;
using norrel_modem::kesto::RequestRecord;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeIoHandler io;
  static MessageServerLegacy server("KestoLegacy", &io);

  KestoMessage message(reinterpret_cast<const char*>(data), static_cast<int>(size));
  (void)message.GetToken();
  (void)message.GetType();
  (void)message.GetMessageId();
  (void)message.GetResult();
  (void)message.GetFileOperationId();
  (void)message.GetUecapFileOperationId();
  if (message.IsValid()) {
    auto copy = message.Clone();
    const int length = copy->GetProtobufSerialDataLength();
    if (length > 0) {
      std::vector<char> buffer(static_cast<size_t>(length));
      copy->SerializeSendMessage(buffer.data(), length);
    }
    // A response finds its request pending.
    server.request_list().AddRecord(RequestRecord(message.GetToken()));
  }
  (void)server.ProcessReceivedMessage(
      pw::ConstByteSpan(reinterpret_cast<const std::byte*>(data), size));
  server.request_list().CleanRecord();
  io.clear();
  return 0;
}
