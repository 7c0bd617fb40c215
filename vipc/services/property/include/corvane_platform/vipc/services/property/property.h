#pragma once

#include <array>
#include <cstdint>

#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"

// The phone's system properties, read and set by the modem. What may be read or set is the
// platform's property permissions' decision.
namespace vems::property {

inline constexpr uint32_t kPropertyServiceId = 0x07300417;
inline constexpr uint32_t kGetMethodId = 0x4719c5ed;
static_assert(kGetMethodId == pw::rpc::internal::Hash("Get"));
inline constexpr uint32_t kSetMethodId = 0x4725c8e1;
static_assert(kSetMethodId == pw::rpc::internal::Hash("Set"));

class RpcService : public pw::rpc::Service {
 public:
  RpcService();

  void Get(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void Set(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

 private:
  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RpcService::Get>(kGetMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RpcService::Set>(kSetMethodId),
  };
};

RpcService& GetPropertyInstance();

}  // namespace vems::property
