// One transaction from a test: the tests of this library and their peer program share it.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <functional>

namespace binder_test {

// Prepares a transaction on binder, lets write fill it and sends it; the reply lands in *reply.
inline binder_status_t Call(AIBinder* binder, transaction_code_t code,
                            const std::function<void(AParcel*)>& write,
                            ndk::ScopedAParcel* reply = nullptr, binder_flags_t flags = 0) {
  AParcel* in = nullptr;
  binder_status_t status = AIBinder_prepareTransaction(binder, &in);
  if (status != STATUS_OK) return status;
  if (write) write(in);
  AParcel* out = nullptr;
  status = AIBinder_transact(binder, code, &in, &out, flags);
  if (reply != nullptr) {
    reply->set(out);
  } else {
    AParcel_delete(out);
  }
  return status;
}

}  // namespace binder_test
