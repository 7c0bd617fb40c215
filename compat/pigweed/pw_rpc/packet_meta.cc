#include "pw_rpc/packet_meta.h"

namespace pw::rpc {

Result<PacketMeta> PacketMeta::FromBuffer(ConstByteSpan data) {
  Result<internal::Packet> packet = internal::Packet::FromBuffer(data);
  if (!packet.ok()) {
    return packet.status();
  }
  if (packet->channel_id() == 0 || packet->service_id() == 0 || packet->method_id() == 0) {
    return Status::DataLoss();
  }
  return PacketMeta(*packet);
}

}  // namespace pw::rpc
