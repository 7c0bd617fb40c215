#pragma once

#include <cstdint>

#include "pw_result/result.h"

// The channel-id plan of binder clients' pw_rpc packets.
namespace norrel_modem::corvane_platform {

// A pw_rpc channel id as the binder route sees it. Clients use 1 to 110.
using ChannelId = uint32_t;

inline constexpr ChannelId kMinClientChannelId = 1;
inline constexpr ChannelId kMaxClientChannelId = 110;
// Where client packets go: the modem link's channel and the daemon's native endpoint.
inline constexpr ChannelId kModemChannelId = 132;
inline constexpr ChannelId kNativeChannelId = 16;

// The class of a client channel id. Within a class, an id whose remainder modulo 5 is 1 asks for
// a synchronous answer, 2 for an answer through the client's callback; others are refused.
enum class AidlChannelIdType : uint32_t {
  kModem0 = 0,   // 1 to 5
  kModem1 = 1,   // 6 to 10
  kModem2 = 2,   // 11 to 15
  kNative3 = 3,  // 16 to 20
  kNative4 = 4,  // 21 to 25
  kModem5 = 5,   // 26 to 105
  kNative6 = 6,  // 106 to 110
};

inline constexpr uint32_t kSyncChannelRemainder = 1;
inline constexpr uint32_t kAsyncChannelRemainder = 2;

// INVALID_ARGUMENT, with a WARNING line, for 0 and for ids above 110.
pw::Result<AidlChannelIdType> GetChannelIdType(ChannelId id);

// Whether the class's packets go to the native endpoint.
constexpr bool IsNativeChannelType(AidlChannelIdType type) {
  return type == AidlChannelIdType::kNative3 || type == AidlChannelIdType::kNative4 ||
         type == AidlChannelIdType::kNative6;
}

}  // namespace norrel_modem::corvane_platform
