/*
 * Turns each outgoing pw_rpc packet into a send on the I/O handler, choosing between its plain and
 * secure paths. Send first parses the packet's metadata for its service and method ids. A packet
 * that fails to parse still goes out on the plain path. Only packets for one of the listed methods
 * of the listed service take SendSecureData, and only while the secure-route feature is on. That
 * feature comes from the injected callback when one is given, otherwise from the platform's global
 * check.
 */
#include "corvane_platform/vipc/channel_output.h"

#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include <algorithm>
#include <array>
#include <utility>

#include "pw_rpc/internal/hash.h"
#include "pw_rpc/packet_meta.h"

namespace norrel_modem::vipc {
namespace {

using android::base::StringPrintf;
using corvane_platform_core::Feature;

// Methods of the secure service whose packets take the handler's secure path.
constexpr uint32_t kSecureServiceId = 0x07f66ace;
constexpr std::array<uint32_t, 3> kSecureMethodIds = {0xabc190cf, 0xdb327c22, 0x2a2de411};
// The names of the first two are not known here; the third is Delete.
static_assert(kSecureMethodIds[2] == pw::rpc::internal::Hash("Delete"));

}  // namespace

// io_handler is kept as a raw pointer and used on every Send, so it must outlive this output; an
// empty is_feature_enabled means the global feature check is used.
RpcChannelOutput::RpcChannelOutput(const char* name,
                                   corvane_platform_core::IoHandlerBase* io_handler,
                                   FeatureCheck is_feature_enabled)
    : ChannelOutput(name),
      io_handler_(io_handler),
      is_feature_enabled_(std::move(is_feature_enabled)) {}

// Both ids must match: a listed method id under any other service id still routes plainly.
bool RpcChannelOutput::IsSecureRoute(uint32_t service_id, uint32_t method_id) {
  return service_id == kSecureServiceId &&
         std::find(kSecureMethodIds.begin(), kSecureMethodIds.end(), method_id) !=
             kSecureMethodIds.end();
}

bool RpcChannelOutput::IsFeatureEnabled(Feature feature) const {
  return is_feature_enabled_ ? is_feature_enabled_(feature)
                             : corvane_platform_core::IsFeatureEnabled(feature);
}

pw::Status RpcChannelOutput::Send(pw::span<const std::byte> buffer) {
  const std::span<const char> data(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  const pw::Result<pw::rpc::PacketMeta> meta = pw::rpc::PacketMeta::FromBuffer(buffer);
  // A packet that does not parse is logged but not dropped: it goes out on the plain path.
  if (!meta.ok()) {
    LOG(ERROR) << "Failed to parse pw_rpc packet: " << meta.status().str();
    return io_handler_->SendData(data);
  }
  const uint32_t service_id = meta->service_id();
  const uint32_t method_id = meta->method_id();
  LOG(DEBUG) << StringPrintf("Sending pw_rpc packet: service_id=0x%x, method_id=0x%x", service_id,
                             method_id);
  // The feature is asked for every packet: the device profile may become known only later.
  if (IsFeatureEnabled(Feature::SECURE_DATA_ROUTE) && IsSecureRoute(service_id, method_id)) {
    LOG(INFO) << StringPrintf("Routing to SendSecureData for service_id=0x%x, method_id=0x%x",
                              service_id, method_id);
    return io_handler_->SendSecureData(data);
  }
  return io_handler_->SendData(data);
}

}  // namespace norrel_modem::vipc
