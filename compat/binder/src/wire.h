// The messages binder processes on one host exchange over their Unix stream sockets, and their
// checked decoding. Every frame is a 12-byte header (magic, type, body size) and a body; both ends
// run on the same host, so integers travel in host order.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace binder_wire {

inline constexpr uint32_t kMagic = 0x31544243;  // "CBT1"
inline constexpr size_t kHeaderBytes = 12;
// The device's transaction buffer: bigger parcels are refused before they are sent.
inline constexpr size_t kMaxParcelBytes = 1u << 20;
inline constexpr size_t kMaxObjects = kMaxParcelBytes / 16;
inline constexpr size_t kMaxChain = 64;
inline constexpr size_t kMaxEndpointBytes = 40;
// Room for a full parcel, its object table and a full chain of calls.
inline constexpr size_t kMaxBodyBytes = kMaxParcelBytes + kMaxObjects * 64 + 8192;
inline constexpr size_t kObjectBytes = 16;

// Codes the transport answers itself; they lie above the range of user codes.
inline constexpr uint32_t kInterfaceCode = 0x5f4e5446;   // "_NTF": the object's descriptor
inline constexpr uint32_t kPingCode = 0x5f504e47;        // "_PNG"
inline constexpr uint32_t kGetServiceCode = 0x5f535643;  // "_SVC": to the context object 0
// "_ACQ": the caller is about to pass the object to the process named in the parcel; the owner
// counts that process's reference before the caller may drop its own.
inline constexpr uint32_t kAcquireForCode = 0x5f414351;
// "_RLF": a message that carried such a reference to the process named in the parcel was never
// sent; the owner drops that reference again.
inline constexpr uint32_t kReleaseForCode = 0x5f524c46;
inline constexpr uint64_t kContextObject = 0;

enum class Type : uint32_t {
  kHello = 1,        // first frame each way: the sender's endpoint name
  kTransaction = 2,  // a call to an object of the receiver
  kReply = 3,        // the outcome of a two-way call
  kRelease = 4,      // the sender dropped references it had received to an object
  kChannel = 5,      // instead of kHello: the connection carries the two-way calls of one thread
  kBye = 6,          // the sender closes this connection and is not dying
};

enum class ObjectKind : uint32_t {
  kSenderObject = 1,    // an object of the sender
  kReceiverObject = 2,  // an object of the receiver, handed back
  kThirdParty = 3,      // an object of another process, named by its endpoint
};

struct Object {
  uint32_t offset = 0;  // where it sits in the parcel data
  ObjectKind kind = ObjectKind::kSenderObject;
  uint64_t id = 0;
  std::string endpoint;  // kThirdParty only
  int32_t stability = 0;
};

struct Parcel {
  std::vector<uint8_t> data;
  std::vector<Object> objects;  // by increasing offset, never overlapping
};

struct ChainEntry {
  std::string endpoint;
  uint64_t thread = 0;
};

struct Message {
  Type type = Type::kHello;
  // kHello, kChannel
  std::string endpoint;
  // kTransaction, kReply
  uint64_t transaction_id = 0;
  // kTransaction, kRelease
  uint64_t object = 0;
  // kTransaction
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t route_thread = 0;  // a thread of the receiver waiting in this chain of calls, or 0
  std::vector<ChainEntry> chain;
  // kReply
  int32_t status = 0;
  // kTransaction, kReply (with status 0)
  Parcel parcel;
  // kRelease
  uint32_t count = 0;
};

// "<pid>.<16 lowercase hex digits>"; the pid the name starts with.
bool ValidEndpoint(std::string_view name, pid_t* pid = nullptr);

// The body size a header announces, or nothing for a header that is not ours or too big.
std::optional<uint32_t> DecodeHeader(const uint8_t* header, Type* type);

// A decoded body, or nothing when it is truncated, has bytes left over, or breaks a rule above.
std::optional<Message> DecodeBody(Type type, const uint8_t* body, size_t size);

// The whole frame.
std::vector<uint8_t> Encode(const Message& message);

}  // namespace binder_wire
