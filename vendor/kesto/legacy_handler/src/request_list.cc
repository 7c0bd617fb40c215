/*
 * Keeps a thread-safe map from request token to RequestRecord, with every access under one mutex.
 * A request is recorded by AddRecord, its response is attached later by UpdateResponseMessage, a
 * caller reads a copy with GetRecord, and RemoveRecord then drops it. Records hold their response
 * by deep clone, so a copy handed out never shares a message with the stored record.
 */
#include "corvane_platform/legacy_handler/request_list.h"

#include <mutex>

namespace norrel_modem::kesto {

// The response is cloned, not shared, so each record owns its own message.
RequestRecord::RequestRecord(const RequestRecord& other)
    : token(other.token), response(other.response != nullptr ? other.response->Clone() : nullptr) {}

RequestRecord& RequestRecord::operator=(const RequestRecord& other) {
  // The self-assignment guard keeps a record from cloning a message into itself.
  if (this != &other) {
    token = other.token;
    response = other.response != nullptr ? other.response->Clone() : nullptr;
  }
  return *this;
}

void RequestList::AddRecord(const RequestRecord& record) {
  // Records without a token cannot be matched to a response, so they are never stored.
  if (record.token == kNoToken) return;
  // The copy, and the clone it makes, is built before the lock is taken.
  RequestRecord copy(record);
  std::lock_guard lock(mutex_);
  records_[record.token] = std::move(copy);
}

RequestRecord RequestList::GetRecord(uint32_t token) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(token);
  // An unknown token yields a default record with no response, which Exchange reads as kNoResult.
  return it != records_.end() ? it->second : RequestRecord();
}

void RequestList::RemoveRecord(uint32_t token) {
  std::lock_guard lock(mutex_);
  records_.erase(token);
}

void RequestList::CleanRecord() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

bool RequestList::IsRecordInList(uint32_t token) const {
  std::lock_guard lock(mutex_);
  return records_.contains(token);
}

bool RequestList::HasResponse(uint32_t token) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(token);
  return it != records_.end() && it->second.response != nullptr;
}

bool RequestList::UpdateResponseMessage(uint32_t token, const KestoMessage* response) {
  // Cloned outside the lock; the reader thread must not hold up the waiters longer than needed.
  std::unique_ptr<KestoMessage> copy = response != nullptr ? response->Clone() : nullptr;
  std::lock_guard lock(mutex_);
  auto it = records_.find(token);
  // A response for a token that is not listed, such as one that arrives after RemoveRecord, is
  // dropped and reported as false.
  if (it == records_.end()) return false;
  it->second.response = std::move(copy);
  return true;
}

size_t RequestList::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

}  // namespace norrel_modem::kesto
