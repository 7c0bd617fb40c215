// Marshalling of the package's two interfaces: proxies, stubs, dispatchers and the parcel form of
// the callback interface.

#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>

#include "aidl/com/olvane/norrel/corvane_platform/BnCorvaneCallback.h"
#include "aidl/com/olvane/norrel/corvane_platform/BnCorvanePlatform.h"
#include "aidl/com/olvane/norrel/corvane_platform/BpCorvaneCallback.h"
#include "aidl/com/olvane/norrel/corvane_platform/BpCorvanePlatform.h"

namespace aidl::com::olvane::norrel::corvane_platform {
namespace {

using ParcelWriter = std::function<binder_status_t(AParcel*)>;
using ParcelReader = std::function<binder_status_t(const AParcel*)>;

// One call on `binder`: the request parcel filled by `write`, sent with `code`; for a two-way call
// the reply's status header, then (when that status is OK) the result through `read`.
::ndk::ScopedAStatus Transact(AIBinder* binder, transaction_code_t code, bool oneway,
                              const ParcelWriter& write, const ParcelReader& read = {}) {
  ::ndk::ScopedAParcel in;
  // The request parcel is prepared for this binder before any argument goes in; if that fails,
  // nothing is sent.
  binder_status_t status = AIBinder_prepareTransaction(binder, in.getR());
  if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
  // An empty writer sends a request that holds only the prepared header, as the version and hash
  // queries do.
  if (write) {
    status = write(in.get());
    if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
  }
  ::ndk::ScopedAParcel out;
  // Every call carries kPrivateFlag, and a one-way call also carries kOnewayFlag, so the caller
  // does not wait for the remote to run.
  status = AIBinder_transact(binder, code, in.getR(), out.getR(),
                             kPrivateFlag | (oneway ? kOnewayFlag : 0));
  // A one-way call ends here with the transport status, because its reply parcel has nothing to
  // read.
  if (status != STATUS_OK || oneway) return ::ndk::ScopedAStatus::fromStatus(status);

  ::ndk::ScopedAStatus remote;
  // A two-way reply begins with the remote's status header; a failure to parse it is reported as a
  // transport status.
  status = AParcel_readStatusHeader(out.get(), remote.getR());
  if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
  // A remote error is returned unchanged and `read` is skipped, so readers only ever see replies
  // of calls that succeeded.
  if (!remote.isOk()) return remote;
  if (read) {
    status = read(out.get());
    if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
  }
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus CachedVersion(AIBinder* binder, std::atomic<int32_t>& cache, int32_t* result) {
  // The value -1 means the cache is not yet filled, and any other value is returned without a
  // call. No lock is held, so two first callers may both transact.
  if (int32_t cached = cache.load(); cached != -1) {
    *result = cached;
    return ::ndk::ScopedAStatus::ok();
  }
  ::ndk::ScopedAStatus status =
      Transact(binder, kGetInterfaceVersionCode, false, {},
               [result](const AParcel* p) { return AParcel_readInt32(p, result); });
  // A failed call leaves the cache at -1, so the next call asks the remote again.
  if (status.isOk()) cache.store(*result);
  return status;
}

::ndk::ScopedAStatus CachedHash(AIBinder* binder, pw::sync::Mutex& mutex, std::string& cache,
                                std::string* result) PW_NO_LOCK_SAFETY_ANALYSIS {
  // Held across the call so that concurrent first calls make one.
  std::lock_guard lock(mutex);
  // The string "-1" means the hash has not been fetched yet. Because the mutex is held through the
  // transaction below, later callers wait and then read the stored hash.
  if (cache != "-1") {
    *result = cache;
    return ::ndk::ScopedAStatus::ok();
  }
  ::ndk::ScopedAStatus status =
      Transact(binder, kGetInterfaceHashCode, false, {},
               [result](const AParcel* p) { return ::ndk::AParcel_readString(p, result); });
  // On failure the cache stays "-1", and the next caller retries under the same lock.
  if (status.isOk()) cache = *result;
  return status;
}

// Writes an OK status header and then the value, if one is given; a header failure skips the value
// and is returned. This is the same reply shape that Transact reads.
binder_status_t WriteOkThen(AParcel* out, const ParcelWriter& value) {
  const ::ndk::ScopedAStatus ok = ::ndk::ScopedAStatus::ok();
  binder_status_t status = AParcel_writeStatusHeader(out, ok.get());
  return status == STATUS_OK && value ? value(out) : status;
}

// Both interfaces answer the meta codes the same way, without asking the object.
bool AnswerMeta(transaction_code_t code, AParcel* out, binder_status_t* status) {
  // The version and hash come from the package constants, so a stub answers them even before its
  // object does anything.
  if (code == kGetInterfaceVersionCode) {
    *status = WriteOkThen(out, [](AParcel* p) { return AParcel_writeInt32(p, kPackageVersion); });
    return true;
  }
  if (code == kGetInterfaceHashCode) {
    *status = WriteOkThen(out, [](AParcel* p) {
      // With kPackageHash a char array, sizeof counts its terminating null; the minus one drops
      // that null from the written length.
      return AParcel_writeString(p, kPackageHash, sizeof(kPackageHash) - 1);
    });
    return true;
  }
  // For any other code, *status is left as the caller set it, and the interface's own dispatcher
  // handles the call.
  return false;
}

// Gives the object stored in a binder by createBinder, or null when the binder holds no local
// object. The static cast is correct only when the binder's class is known, which holds for a
// stub's own binder and after associateClass succeeds.
template <typename I>
std::shared_ptr<I> LocalObject(AIBinder* binder) {
  return std::static_pointer_cast<I>(::ndk::ICInterface::asInterface(binder));
}

// A null binder and a binder of another interface give null; a binder of this process of the
// class gives the local object; any other binder of the interface gives a proxy.
template <typename I, typename Bp>
std::shared_ptr<I> FromBinder(const ::ndk::SpAIBinder& binder, const AIBinder_Class* clazz) {
  if (binder.get() == nullptr) return nullptr;
  // Association fails when the binder already has a class or its descriptor does not match; the
  // descriptor is then compared by hand.
  if (!AIBinder_associateClass(binder.get(), clazz)) {
    // A binder already tied to another class object of the same descriptor is still usable.
    const AIBinder_Class* original = AIBinder_getClass(binder.get());
    if (original == nullptr ||
        std::strcmp(AIBinder_Class_getDescriptor(original), I::descriptor) != 0) {
      return nullptr;
    }
    // Such a binder is always wrapped in a proxy, even a local one, because its user data belongs
    // to the other class object and the static cast would not apply.
    return ::ndk::SharedRefBase::make<Bp>(binder);
  }
  // A local binder with no object behind it falls through to a proxy, like a remote one.
  if (!AIBinder_isRemote(binder.get())) {
    if (std::shared_ptr<I> local = LocalObject<I>(binder.get())) return local;
  }
  return ::ndk::SharedRefBase::make<Bp>(binder);
}

// ---- ICorvanePlatform ------------------------------------------------------------------------

const AIBinder_Class* PlatformClass() {
  // The function-local static defines the class once, on first use, and with thread-safe
  // initialization; every call then returns the same pointer, which both fromBinder and
  // createBinder need.
  static AIBinder_Class* const clazz = ::ndk::ICInterface::defineClass(
      ICorvanePlatform::descriptor,
      _aidl_com_olvane_norrel_corvane_platform_ICorvanePlatform_onTransact,
      const_cast<const char**>(ICorvanePlatform::kFunctionNames),
      std::size(ICorvanePlatform::kFunctionNames));
  return clazz;
}

// Defined the same way as the platform class, with its own descriptor, dispatcher and names.
const AIBinder_Class* CallbackClass() {
  static AIBinder_Class* const clazz = ::ndk::ICInterface::defineClass(
      ICorvaneCallback::descriptor,
      _aidl_com_olvane_norrel_corvane_platform_ICorvaneCallback_onTransact,
      const_cast<const char**>(ICorvaneCallback::kFunctionNames),
      std::size(ICorvaneCallback::kFunctionNames));
  return clazz;
}

}  // namespace

const char* ICorvanePlatform::descriptor = "com.olvane.norrel.corvane_platform.ICorvanePlatform";
// Method names follow an empty first entry, and defineClass takes their count from std::size, so
// this array's length must match the declared size.
const char* const ICorvanePlatform::kFunctionNames[5] = {
    "", "sendSyncRequest", "sendAsyncRequest", "setResponseCallback", "removeResponseCallback"};

std::shared_ptr<ICorvanePlatform> ICorvanePlatform::fromBinder(const ::ndk::SpAIBinder& binder) {
  return FromBinder<ICorvanePlatform, BpCorvanePlatform>(binder, PlatformClass());
}

binder_status_t ICorvanePlatform::writeToParcel(AParcel* parcel,
                                                const std::shared_ptr<ICorvanePlatform>& instance) {
  // A null instance is written as a null binder, which readFromParcel turns back into a null
  // pointer through FromBinder.
  return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

binder_status_t ICorvanePlatform::readFromParcel(const AParcel* parcel,
                                                 std::shared_ptr<ICorvanePlatform>* instance) {
  ::ndk::SpAIBinder binder;
  binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());
  // If the read fails, *instance keeps whatever it held before.
  if (status == STATUS_OK) *instance = fromBinder(binder);
  return status;
}

binder_status_t _aidl_com_olvane_norrel_corvane_platform_ICorvanePlatform_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
  // Starting from unknown, AnswerMeta overwrites status only for the two meta codes.
  binder_status_t status = STATUS_UNKNOWN_TRANSACTION;
  if (AnswerMeta(code, out, &status)) return status;
  // The binder handed to a dispatcher is the stub's own, so its object is looked up locally; a
  // null object is reported as a dead object.
  std::shared_ptr<ICorvanePlatform> self = LocalObject<ICorvanePlatform>(binder);
  if (self == nullptr) return STATUS_DEAD_OBJECT;

  switch (code) {
    // Arguments are read in the order the proxy writes them. A read failure returns before the
    // object is called and writes no reply.
    case ICorvanePlatform::TRANSACTION_sendSyncRequest: {
      std::vector<uint8_t> request;
      status = ::ndk::AParcel_readVector(in, &request);
      if (status != STATUS_OK) return status;
      std::vector<uint8_t> response;
      ::ndk::ScopedAStatus result = self->sendSyncRequest(request, &response);
      status = AParcel_writeStatusHeader(out, result.get());
      // A failed call gets only its status header. The response vector follows only an OK header,
      // which matches Transact, since it calls `read` only after an OK header.
      if (status != STATUS_OK || !result.isOk()) return status;
      return ::ndk::AParcel_writeVector(out, response);
    }
    case ICorvanePlatform::TRANSACTION_sendAsyncRequest: {
      std::vector<uint8_t> request;
      status = ::ndk::AParcel_readVector(in, &request);
      if (status != STATUS_OK) return status;
      // One-way: the caller has gone, its status has nowhere to go.
      (void)self->sendAsyncRequest(request);
      return STATUS_OK;
    }
    case ICorvanePlatform::TRANSACTION_setResponseCallback: {
      std::shared_ptr<ICorvaneCallback> callback;
      status = ICorvaneCallback::readFromParcel(in, &callback);
      if (status != STATUS_OK) return status;
      // The channel id is read after the callback, in the same order as the proxy's writer.
      int32_t channel_id;
      status = AParcel_readInt32(in, &channel_id);
      if (status != STATUS_OK) return status;
      ::ndk::ScopedAStatus result = self->setResponseCallback(callback, channel_id);
      // No result follows the header, which matches the proxy's call with no reader.
      return AParcel_writeStatusHeader(out, result.get());
    }
    case ICorvanePlatform::TRANSACTION_removeResponseCallback: {
      std::shared_ptr<ICorvaneCallback> callback;
      status = ICorvaneCallback::readFromParcel(in, &callback);
      if (status != STATUS_OK) return status;
      ::ndk::ScopedAStatus result = self->removeResponseCallback(callback);
      return AParcel_writeStatusHeader(out, result.get());
    }
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

BpCorvanePlatform::BpCorvanePlatform(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpCorvanePlatform::~BpCorvanePlatform() = default;

::ndk::ScopedAStatus BpCorvanePlatform::sendSyncRequest(const std::vector<uint8_t>& in_request,
                                                        std::vector<uint8_t>* _aidl_return) {
  // The lambdas capture by reference; Transact calls them before it returns, so the references
  // stay valid.
  return Transact(
      asBinder().get(), TRANSACTION_sendSyncRequest, false,
      [&](AParcel* p) { return ::ndk::AParcel_writeVector(p, in_request); },
      [&](const AParcel* p) { return ::ndk::AParcel_readVector(p, _aidl_return); });
}

::ndk::ScopedAStatus BpCorvanePlatform::sendAsyncRequest(const std::vector<uint8_t>& in_request) {
  // Being one-way, this returns only the sending status; the remote's result never comes back.
  return Transact(asBinder().get(), TRANSACTION_sendAsyncRequest, true,
                  [&](AParcel* p) { return ::ndk::AParcel_writeVector(p, in_request); });
}

::ndk::ScopedAStatus BpCorvanePlatform::setResponseCallback(
    const std::shared_ptr<ICorvaneCallback>& in_callback, int32_t in_channelId) {
  // Writes the callback's binder and then the channel id; if the binder write fails, the id is
  // skipped and that failure is returned.
  return Transact(asBinder().get(), TRANSACTION_setResponseCallback, false, [&](AParcel* p) {
    binder_status_t status = ICorvaneCallback::writeToParcel(p, in_callback);
    return status == STATUS_OK ? AParcel_writeInt32(p, in_channelId) : status;
  });
}

::ndk::ScopedAStatus BpCorvanePlatform::removeResponseCallback(
    const std::shared_ptr<ICorvaneCallback>& in_callback) {
  return Transact(asBinder().get(), TRANSACTION_removeResponseCallback, false,
                  [&](AParcel* p) { return ICorvaneCallback::writeToParcel(p, in_callback); });
}

::ndk::ScopedAStatus BpCorvanePlatform::getInterfaceVersion(int32_t* _aidl_return) {
  // Each proxy keeps its own cache, so the remote version is fetched at most once per proxy after
  // a success.
  return CachedVersion(asBinder().get(), _aidl_cached_version, _aidl_return);
}

::ndk::ScopedAStatus BpCorvanePlatform::getInterfaceHash(std::string* _aidl_return) {
  // The hash is cached per proxy under that proxy's own mutex.
  return CachedHash(asBinder().get(), _aidl_cached_hash_mutex, _aidl_cached_hash, _aidl_return);
}

BnCorvanePlatform::BnCorvanePlatform() = default;
BnCorvanePlatform::~BnCorvanePlatform() = default;

::ndk::SpAIBinder BnCorvanePlatform::createBinder() {
  // The stub's this pointer becomes the binder's user data, which LocalObject later reads back.
  // The binder is marked VINTF-stable so it can cross the system and vendor partitions.
  AIBinder* binder = AIBinder_new(PlatformClass(), static_cast<void*>(this));
  AIBinder_markVintfStability(binder);
  // SpAIBinder adopts the reference that AIBinder_new returned.
  return ::ndk::SpAIBinder(binder);
}

::ndk::ScopedAStatus BnCorvanePlatform::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = version;
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnCorvanePlatform::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = hash;
  return ::ndk::ScopedAStatus::ok();
}

// ---- ICorvaneCallback ------------------------------------------------------------------------

const char* ICorvaneCallback::descriptor = "com.olvane.norrel.corvane_platform.ICorvaneCallback";
// One method name after the empty first entry, for the callback's single method.
const char* const ICorvaneCallback::kFunctionNames[2] = {"", "sendAsyncResponse"};

std::shared_ptr<ICorvaneCallback> ICorvaneCallback::fromBinder(const ::ndk::SpAIBinder& binder) {
  // A callback received from a parcel goes through the same checks as the platform interface, so a
  // binder of a different interface reads as null.
  return FromBinder<ICorvaneCallback, BpCorvaneCallback>(binder, CallbackClass());
}

binder_status_t ICorvaneCallback::writeToParcel(AParcel* parcel,
                                                const std::shared_ptr<ICorvaneCallback>& instance) {
  // A null callback is written as a null binder, just as on the platform side.
  return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

binder_status_t ICorvaneCallback::readFromParcel(const AParcel* parcel,
                                                 std::shared_ptr<ICorvaneCallback>* instance) {
  ::ndk::SpAIBinder binder;
  binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());
  if (status == STATUS_OK) *instance = fromBinder(binder);
  return status;
}

binder_status_t _aidl_com_olvane_norrel_corvane_platform_ICorvaneCallback_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
  binder_status_t status = STATUS_UNKNOWN_TRANSACTION;
  if (AnswerMeta(code, out, &status)) return status;
  // Unknown codes are rejected before the object is looked up, whereas the platform dispatcher
  // looks up its object first.
  if (code != ICorvaneCallback::TRANSACTION_sendAsyncResponse) return STATUS_UNKNOWN_TRANSACTION;
  std::shared_ptr<ICorvaneCallback> self = LocalObject<ICorvaneCallback>(binder);
  if (self == nullptr) return STATUS_DEAD_OBJECT;
  std::vector<uint8_t> response;
  status = ::ndk::AParcel_readVector(in, &response);
  if (status != STATUS_OK) return status;
  (void)self->sendAsyncResponse(response);
  return STATUS_OK;
}

BpCorvaneCallback::BpCorvaneCallback(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpCorvaneCallback::~BpCorvaneCallback() = default;

::ndk::ScopedAStatus BpCorvaneCallback::sendAsyncResponse(const std::vector<uint8_t>& in_response) {
  // One-way, so the server sending a response never waits for the client to handle it.
  return Transact(asBinder().get(), TRANSACTION_sendAsyncResponse, true,
                  [&](AParcel* p) { return ::ndk::AParcel_writeVector(p, in_response); });
}

::ndk::ScopedAStatus BpCorvaneCallback::getInterfaceVersion(int32_t* _aidl_return) {
  // The version is cached per callback proxy, as for the platform proxy.
  return CachedVersion(asBinder().get(), _aidl_cached_version, _aidl_return);
}

::ndk::ScopedAStatus BpCorvaneCallback::getInterfaceHash(std::string* _aidl_return) {
  return CachedHash(asBinder().get(), _aidl_cached_hash_mutex, _aidl_cached_hash, _aidl_return);
}

BnCorvaneCallback::BnCorvaneCallback() = default;
BnCorvaneCallback::~BnCorvaneCallback() = default;

::ndk::SpAIBinder BnCorvaneCallback::createBinder() {
  // Made like the platform stub's binder, but with the callback class, so fromBinder in this
  // process gives back this object.
  AIBinder* binder = AIBinder_new(CallbackClass(), static_cast<void*>(this));
  AIBinder_markVintfStability(binder);
  return ::ndk::SpAIBinder(binder);
}

::ndk::ScopedAStatus BnCorvaneCallback::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = version;
  return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus BnCorvaneCallback::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = hash;
  return ::ndk::ScopedAStatus::ok();
}

}  // namespace aidl::com::olvane::norrel::corvane_platform
