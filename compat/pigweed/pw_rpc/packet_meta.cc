#include "pw_rpc/packet_meta.h"

#include "pw_status/try.h"

namespace pw::rpc {

Result<PacketMeta> PacketMeta::FromBuffer(ConstByteSpan data) {
  PW_TRY_ASSIGN(const internal::Packet packet, internal::Packet::FromBuffer(data));
  if (packet.channel_id() == 0 || packet.service_id() == 0 || packet.method_id() == 0) {
    return Status::DataLoss();
  }
  return PacketMeta(packet);
}

}  // namespace pw::rpc
