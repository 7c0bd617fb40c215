#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corvane_testing/fake_channel_output.h"
#include "pw_assert/assert.h"
#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/internal/packet.h"
#include "pw_rpc/server.h"
#include "pw_status/status.h"

// Calls one raw method of a service as the client at the far end of a link would, with the
// service built by the context (its constructor's arguments are the context's) on a server of its
// own:
//
//   PW_RAW_TEST_METHOD_CONTEXT(MyService, Write) context(service_args...);
//   context.call(request);                  // unary and server-streaming methods
//   context.call(); context.SendClientStream(message); context.SendClientStreamEnd();
//   EXPECT_EQ(context.status(), pw::OkStatus());
//
// Every call() opens a call of its own and makes it the current one; an earlier call stays open,
// and its id (call()'s result) names it to the stream functions and the queries.
#define PW_RAW_TEST_METHOD_CONTEXT(service, method) \
  ::pw::rpc::internal::test::RawInvocationContext<service, ::pw::rpc::internal::Hash(#method)>

namespace pw::rpc::internal::test {

template <typename ServiceType, uint32_t kMethodId>
class RawInvocationContext {
 public:
  static constexpr uint32_t kChannelId = 1;

  template <typename... ServiceArgs>
  explicit RawInvocationContext(ServiceArgs&&... service_args)
      : service_(std::forward<ServiceArgs>(service_args)...) {
    server_.RegisterService(service_);
  }
  RawInvocationContext(const RawInvocationContext&) = delete;
  RawInvocationContext& operator=(const RawInvocationContext&) = delete;

  ServiceType& service() { return service_; }
  corvane::testing::FakeChannelOutput& output() { return output_; }

  // Opens a call with `request` (empty for a client stream); its id.
  uint32_t call(ConstByteSpan request = {}) {
    current_ = ++last_call_id_;
    Send(PacketType::REQUEST, current_, request);
    return current_;
  }
  void SendClientStream(ConstByteSpan message) { SendClientStream(current_, message); }
  void SendClientStream(uint32_t call_id, ConstByteSpan message) {
    Send(PacketType::CLIENT_STREAM, call_id, message);
  }
  void SendClientStreamEnd(uint32_t call_id = 0) {
    Send(PacketType::CLIENT_STREAM_END, Current(call_id), {});
  }
  void SendClientError(Status error, uint32_t call_id = 0) {
    Send(PacketType::CLIENT_ERROR, Current(call_id), {}, error);
  }

  // The streamed responses of the call, in order.
  std::vector<std::string> responses(uint32_t call_id = 0) const {
    std::vector<std::string> out;
    for (const Packet& packet : PacketsOf(call_id)) {
      if (packet.type() == PacketType::SERVER_STREAM) out.push_back(Text(packet.payload()));
    }
    return out;
  }
  size_t total_responses(uint32_t call_id = 0) const { return responses(call_id).size(); }
  // Whether the call has ended: a response or an error came.
  bool done(uint32_t call_id = 0) const { return Final(call_id).type() != PacketType::REQUEST; }
  // The final status; UNKNOWN while the call is open.
  Status status(uint32_t call_id = 0) const {
    return done(call_id) ? Final(call_id).status() : Status::Unknown();
  }
  // The payload of the final response (empty while the call is open).
  std::string response(uint32_t call_id = 0) const { return Text(Final(call_id).payload()); }

 private:
  static std::string Text(ConstByteSpan bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  uint32_t Current(uint32_t call_id) const { return call_id == 0 ? current_ : call_id; }

  void Send(PacketType type, uint32_t call_id, ConstByteSpan payload, Status status = OkStatus()) {
    const Packet packet(type, kChannelId, service_.id(), kMethodId, call_id, payload, status);
    std::vector<std::byte> buffer(packet.EncodedSize());
    const Result<ConstByteSpan> encoded = packet.Encode(buffer);
    PW_ASSERT(encoded.ok());
    // The server answers a packet it cannot route with an error packet of its own, which the
    // queries show.
    server_.ProcessPacket(*encoded).IgnoreError();
  }

  std::vector<Packet> PacketsOf(uint32_t call_id) const {
    std::vector<Packet> out;
    for (const Packet& packet : output_.DecodedPackets()) {
      if (packet.call_id() == Current(call_id)) out.push_back(packet);
    }
    return out;
  }
  // The call's final packet, or a REQUEST packet while none came.
  Packet Final(uint32_t call_id) const {
    for (const Packet& packet : PacketsOf(call_id)) {
      if (packet.type() == PacketType::RESPONSE || packet.type() == PacketType::SERVER_ERROR) {
        return packet;
      }
    }
    return Packet();
  }

  corvane::testing::FakeChannelOutput output_;
  std::array<Channel, 1> channels_{Channel(kChannelId, &output_)};
  Server server_{channels_};
  ServiceType service_;
  uint32_t last_call_id_ = 0;
  uint32_t current_ = 0;
};

}  // namespace pw::rpc::internal::test
