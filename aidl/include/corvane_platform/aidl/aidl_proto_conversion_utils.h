#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pw_bytes/span.h"
#include "pw_containers/pair.h"
#include "pw_containers/vector.h"
#include "pw_result/result.h"
#include "pw_status/status.h"
#include "pw_status/try.h"

// The envelopes of the binder service, the route handler interface and the route table.
namespace norrel_modem::corvane_platform {

// Field numbers of the request envelope and of the response envelope; they share one shape.
namespace pwpb::CorvaneResponse {
enum class Fields : uint32_t { kRouteId = 1, kPayload = 2 };
}  // namespace pwpb::CorvaneResponse

// The most payload bytes a request carries on to its route; the rest is dropped.
inline constexpr size_t kMaxAidlPayloadSize = 32767;

struct ParsedAidlRequest {
  uint32_t route_id = 0;
  pw::Vector<std::byte, kMaxAidlPayloadSize> payload;
};

// One route of the service.
class RouteHandler {
 public:
  virtual ~RouteHandler() = default;
  // The route's payload in, the bytes for the response envelope out.
  virtual pw::Result<std::vector<std::byte>> HandleMessage(pw::ConstByteSpan payload) = 0;
  // A packet coming back from a peer; only the pw_rpc route looks at it.
  virtual pw::Status HandleMessageResponse(pw::ConstByteSpan) { return pw::OkStatus(); }
};

// The route table: N handlers by key, sorted by key. Written once, then only read.
template <typename Key, size_t N>
class MessageRouter {
 public:
  using Entry = pw::containers::Pair<Key, RouteHandler*>;

  explicit MessageRouter(const std::array<Entry, N>& routes) : routes_(routes) {
    // Insertion sort: stable, so equal keys keep their given order.
    for (size_t i = 1; i < N; ++i) {
      Entry entry = routes_[i];
      size_t j = i;
      for (; j > 0 && entry.first < routes_[j - 1].first; --j) routes_[j] = routes_[j - 1];
      routes_[j] = entry;
    }
  }

  // The handler of the key, or null.
  RouteHandler* Find(const Key& key) const {
    auto it = std::lower_bound(routes_.begin(), routes_.end(), key,
                               [](const Entry& e, const Key& k) { return e.first < k; });
    return it != routes_.end() && !(key < it->first) ? it->second : nullptr;
  }

  const std::array<Entry, N>& routes() const { return routes_; }

 private:
  std::array<Entry, N> routes_;
};

// Decodes a request envelope: the last route id and the last payload win. NOT_FOUND without a
// route id; DATA_LOSS (or the decoder's status) for a malformed envelope. A missing or unreadable
// payload is an empty one.
pw::Result<ParsedAidlRequest> ParseAidlRequest(const std::vector<uint8_t>& request);

// The encoded response envelope {1: route id, 2: bytes}; both fields always written.
pw::Result<std::vector<std::byte>> ToEncodedBytesVector(int route_id, pw::ConstByteSpan bytes);

namespace internal {
// Replaces the vector's contents with the response envelope.
pw::Status PopulateAidlResponseBuffer(std::vector<uint8_t>* response, int route_id,
                                      pw::ConstByteSpan bytes);
}  // namespace internal

// Parses the envelope, runs its route and, for a synchronous request (`response` given), writes
// the response envelope. NOT_FOUND for a route id the table lacks.
template <size_t N>
pw::Status ProcessRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>* response,
                          MessageRouter<int, N>& router) {
  // Checked in place: the request holds its payload inline, too big to copy out.
  pw::Result<ParsedAidlRequest> parsed = ParseAidlRequest(request);
  PW_TRY(parsed);
  // Route ids beyond int's range are in no table.
  if (parsed->route_id > static_cast<uint32_t>(INT32_MAX)) return pw::Status::NotFound();
  const int route_id = static_cast<int>(parsed->route_id);
  RouteHandler* handler = router.Find(route_id);
  if (handler == nullptr) return pw::Status::NotFound();
  PW_TRY_ASSIGN(
      const std::vector<std::byte> result,
      handler->HandleMessage(pw::ConstByteSpan(parsed->payload.data(), parsed->payload.size())));
  if (response == nullptr) return pw::OkStatus();
  return internal::PopulateAidlResponseBuffer(response, route_id, result);
}

}  // namespace norrel_modem::corvane_platform
