#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"

// Readings of the modem's temperature sensors, passed on to the modem thermal driver.
namespace vems::vtemperature {

inline constexpr uint32_t kVtemperatureServiceId = 0x4b10e343;
inline constexpr uint32_t kSendTemperaturesMethodId = 0x594d0257;
static_assert(kSendTemperaturesMethodId == pw::rpc::internal::Hash("SendTemperatures"));

inline constexpr char kThermalNode[] = "/sys/devices/platform/cp-tm1/cp_temp";

class RpcService : public pw::rpc::Service {
 public:
  // `node` is the device path of the driver's node.
  explicit RpcService(std::string node = kThermalNode);

  void SendTemperatures(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RpcService::SendTemperatures>(
          kSendTemperaturesMethodId),
  };

  const std::string node_;
};

RpcService& GetVtemperatureInstance();

}  // namespace vems::vtemperature
