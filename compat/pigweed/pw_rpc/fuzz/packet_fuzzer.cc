// Feeds arbitrary bytes to the packet decoder and to both halves of an endpoint.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corvane_testing/fake_channel_output.h"
#include "pw_rpc/client_server.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/packet_meta.h"
#include "pw_rpc/raw/client_reader_writer.h"
#include "pw_rpc/raw/server_reader_writer.h"

namespace {

using pw::ConstByteSpan;
using pw::rpc::internal::Packet;

class Service final : public pw::rpc::Service {
 public:
  Service() : pw::rpc::Service(1, kMethods) {}
  void Unary(ConstByteSpan request, pw::rpc::RawUnaryResponder& responder) {
    responder.Finish(request).IgnoreError();
  }
  void Stream(pw::rpc::RawServerReader& reader) {
    reader_ = std::move(reader);
    reader_.set_on_next([this](ConstByteSpan message) {
      if (!message.empty() && message[0] == std::byte{0}) {
        reader_.Finish(message).IgnoreError();
      }
    });
  }

 private:
  static constexpr std::array<pw::rpc::internal::Method, 2> kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&Service::Unary>(1),
      pw::rpc::internal::RawMethod::ClientStreaming<&Service::Stream>(2),
  };
  pw::rpc::RawServerReader reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ConstByteSpan bytes(reinterpret_cast<const std::byte*>(data), size);

  pw::Result<Packet> packet = Packet::FromBuffer(bytes);
  if (packet.ok()) {
    // The same bytes behind an unknown field (15, varint 0) take the general decoder, whatever
    // path the plain bytes took: both must read the same packet.
    std::vector<std::byte> longer(bytes.begin(), bytes.end());
    longer.push_back(std::byte{0x78});
    longer.push_back(std::byte{0x00});
    pw::Result<Packet> general = Packet::FromBuffer(longer);
    if (!general.ok() || general->type() != packet->type() ||
        general->channel_id() != packet->channel_id() ||
        general->service_id() != packet->service_id() ||
        general->method_id() != packet->method_id() || general->call_id() != packet->call_id() ||
        general->status() != packet->status() ||
        general->payload().size() != packet->payload().size() ||
        (!packet->payload().empty() &&
         std::memcmp(general->payload().data(), packet->payload().data(),
                     packet->payload().size()) != 0)) {
      std::abort();
    }
    // Decoding what we encode gives the same packet.
    std::vector<std::byte> buffer(packet->EncodedSize());
    pw::Result<ConstByteSpan> encoded = packet->Encode(buffer);
    if (!encoded.ok()) {
      std::abort();
    }
    pw::Result<Packet> again = Packet::FromBuffer(*encoded);
    if (!again.ok() || again->type() != packet->type() ||
        again->channel_id() != packet->channel_id() ||
        again->service_id() != packet->service_id() || again->method_id() != packet->method_id() ||
        again->call_id() != packet->call_id() || again->status() != packet->status() ||
        again->payload().size() != packet->payload().size()) {
      std::abort();
    }
  }
  pw::rpc::PacketMeta::FromBuffer(bytes).IgnoreError();

  // Everything an endpoint sends must decode again; nothing is kept across inputs.
  static corvane::testing::FakeChannelOutput output(
      "discard",
      [](ConstByteSpan sent) {
        if (!Packet::FromBuffer(sent).ok()) {
          std::abort();
        }
        return pw::OkStatus();
      },
      corvane::testing::FakeChannelOutput::Keep::kNone);
  std::array<pw::rpc::Channel, 2> channels = {pw::rpc::Channel(1, &output),
                                              pw::rpc::Channel(2, &output)};
  pw::rpc::ClientServer endpoint(channels);
  Service service;
  endpoint.server().RegisterService(service);
  pw::rpc::RawUnaryReceiver pending = pw::rpc::StartRawUnaryCall(endpoint.client(), 1, 1, 1, {});
  endpoint.ProcessPacket(bytes).IgnoreError();
  // The same bytes twice: the second may meet a call the first opened.
  endpoint.ProcessPacket(bytes).IgnoreError();
  return 0;
}
