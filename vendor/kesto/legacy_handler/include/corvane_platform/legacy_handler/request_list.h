#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "corvane_platform/legacy_handler/kesto_message.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::kesto {

// One pending request and, once it came, its response.
struct RequestRecord {
  RequestRecord() = default;
  explicit RequestRecord(uint32_t t) : token(t) {}
  RequestRecord(const RequestRecord& other);
  RequestRecord& operator=(const RequestRecord& other);
  RequestRecord(RequestRecord&&) = default;
  RequestRecord& operator=(RequestRecord&&) = default;

  uint32_t token = kNoToken;
  std::unique_ptr<KestoMessage> response;
};

// The daemon's requests waiting for their responses, by token.
class RequestList {
 public:
  // Ignored for kNoToken; replaces an earlier record of the same token.
  void AddRecord(const RequestRecord& record) PW_LOCKS_EXCLUDED(mutex_);
  // A copy; a record with kNoToken when absent.
  RequestRecord GetRecord(uint32_t token) const PW_LOCKS_EXCLUDED(mutex_);
  void RemoveRecord(uint32_t token) PW_LOCKS_EXCLUDED(mutex_);
  void CleanRecord() PW_LOCKS_EXCLUDED(mutex_);
  bool IsRecordInList(uint32_t token) const PW_LOCKS_EXCLUDED(mutex_);
  bool HasResponse(uint32_t token) const PW_LOCKS_EXCLUDED(mutex_);
  // Stores a copy of `response` for a pending token; false when the token is not pending.
  bool UpdateResponseMessage(uint32_t token, const KestoMessage* response)
      PW_LOCKS_EXCLUDED(mutex_);
  size_t size() const PW_LOCKS_EXCLUDED(mutex_);

 private:
  mutable pw::sync::Mutex mutex_;
  std::map<uint32_t, RequestRecord> records_ PW_GUARDED_BY(mutex_);
};

}  // namespace norrel_modem::kesto
