#include "marshal.h"

#include <android/binder_shell.h>
#include <android/binder_stability.h>

#include <cstring>

#include "pw_sync/mutex.h"

namespace aidl::vendor::olvane::quarnfield::audio::extension::detail {

// ---- Values -------------------------------------------------------------------------------------

bool ParcelLength(size_t size, int32_t* length) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  *length = static_cast<int32_t>(size);
  return true;
}

namespace {

// The parcel asks for the string's length plus its terminator, or -1 for a null string, which
// this package refuses.
bool AllocateString(std::string* string, int32_t length, char** buffer) {
  if (length <= 0 || !Allocate([&] { string->resize(static_cast<size_t>(length) - 1); })) {
    return false;
  }
  *buffer = string->data();
  return true;
}

}  // namespace

binder_status_t Value<std::string>::Write(AParcel* parcel, const std::string& value) {
  int32_t length;
  if (!ParcelLength(value.size(), &length)) return STATUS_BAD_VALUE;
  return AParcel_writeString(parcel, value.data(), length);
}

binder_status_t Value<std::string>::Read(const AParcel* parcel, std::string* value) {
  return AParcel_readString(parcel, value, [](void* data, int32_t length, char** buffer) {
    return AllocateString(static_cast<std::string*>(data), length, buffer);
  });
}

binder_status_t Value<std::vector<std::string>>::Write(AParcel* parcel,
                                                       const std::vector<std::string>& value) {
  int32_t length;
  if (!ParcelLength(value.size(), &length)) return STATUS_BAD_VALUE;
  for (const std::string& element : value) {
    int32_t unused;
    if (!ParcelLength(element.size(), &unused)) return STATUS_BAD_VALUE;
  }
  return AParcel_writeStringArray(
      parcel, &value, length, [](const void* data, size_t index, int32_t* out_length) {
        const std::string& element = (*static_cast<const std::vector<std::string>*>(data))[index];
        *out_length = static_cast<int32_t>(element.size());
        return element.c_str();
      });
}

binder_status_t Value<std::vector<std::string>>::Read(const AParcel* parcel,
                                                      std::vector<std::string>* value) {
  return AParcel_readStringArray(
      parcel, value,
      [](void* data, int32_t length) {
        return length >= 0 && Allocate([&] {
                 static_cast<std::vector<std::string>*>(data)->resize(static_cast<size_t>(length));
               });
      },
      [](void* data, size_t index, int32_t length, char** buffer) {
        return AllocateString(&(*static_cast<std::vector<std::string>*>(data))[index], length,
                              buffer);
      });
}

binder_status_t Value<std::vector<int8_t>>::Write(AParcel* parcel,
                                                  const std::vector<int8_t>& value) {
  int32_t length;
  if (!ParcelLength(value.size(), &length)) return STATUS_BAD_VALUE;
  return AParcel_writeByteArray(parcel, value.data(), length);
}

binder_status_t Value<std::vector<int8_t>>::Read(const AParcel* parcel,
                                                 std::vector<int8_t>* value) {
  return AParcel_readByteArray(parcel, value, [](void* data, int32_t length, int8_t** buffer) {
    auto* bytes = static_cast<std::vector<int8_t>*>(data);
    if (length < 0 || !Allocate([&] { bytes->resize(static_cast<size_t>(length)); })) return false;
    *buffer = bytes->data();
    return true;
  });
}

binder_status_t WritePresent(AParcel* parcel) { return AParcel_writeInt32(parcel, 1); }

binder_status_t ReadPresence(const AParcel* parcel) {
  int32_t marker;
  binder_status_t status = AParcel_readInt32(parcel, &marker);
  if (status != STATUS_OK) return status;
  return marker == 0 ? STATUS_UNEXPECTED_NULL : STATUS_OK;
}

// ---- Proxy side ---------------------------------------------------------------------------------

ndk::ScopedAStatus TransactRaw(AIBinder* binder, transaction_code_t code, CallKind kind,
                               ParcelWriter write, const ParcelReader* read) {
  ndk::ScopedAParcel in;
  binder_status_t status = AIBinder_prepareTransaction(binder, in.getR());
  if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
  status = write(in.get());
  if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);

  ndk::ScopedAParcel out;
  const binder_flags_t flags = kPrivateFlag | (kind == CallKind::kOneway ? kOnewayFlag : 0);
  status = AIBinder_transact(binder, code, in.getR(), out.getR(), flags);
  if (status != STATUS_OK || kind == CallKind::kOneway) {
    return ndk::ScopedAStatus::fromStatus(status);
  }

  ndk::ScopedAStatus remote;
  status = AParcel_readStatusHeader(out.get(), remote.getR());
  if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
  // A remote failure reaches the caller exactly as the remote wrote it, with no result.
  if (!remote.isOk()) return remote;
  if (read != nullptr) {
    status = (*read)(out.get());
    if (status != STATUS_OK) return ndk::ScopedAStatus::fromStatus(status);
  }
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus CachedVersion(AIBinder* binder, std::atomic<int32_t>& cache, int32_t* result) {
  if (int32_t cached = cache.load(); cached != -1) {
    *result = cached;
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus status = Transact(binder, kGetInterfaceVersionCode, CallKind::kTwoWay, result);
  if (status.isOk()) cache.store(*result);
  return status;
}

ndk::ScopedAStatus CachedHash(AIBinder* binder, pw::sync::Mutex& mutex, std::string& cache,
                              std::string* result) {
  // Held across the transaction so that concurrent first calls make one.
  std::lock_guard lock(mutex);
  if (cache != "-1") {
    *result = cache;
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus status = Transact(binder, kGetInterfaceHashCode, CallKind::kTwoWay, result);
  if (status.isOk()) cache = *result;
  return status;
}

// ---- Stub side ----------------------------------------------------------------------------------

namespace {

using StubHolder = std::shared_ptr<ndk::ICInterface>;

ndk::ICInterface* StubOf(AIBinder* binder) {
  auto* holder = static_cast<StubHolder*>(AIBinder_getUserData(binder));
  return holder == nullptr ? nullptr : holder->get();
}

binder_status_t WriteOkThen(AParcel* out, const ParcelWriter& value) {
  const ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
  binder_status_t status = AParcel_writeStatusHeader(out, ok.get());
  return status == STATUS_OK ? value(out) : status;
}

}  // namespace

binder_status_t Dispatch(AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out,
                         std::span<const Handler> handlers) {
  // Every stub of the package answers the same version and hash, without asking the object.
  if (code == kGetInterfaceVersionCode) {
    auto version = [](AParcel* parcel) { return AParcel_writeInt32(parcel, kInterfaceVersion); };
    return WriteOkThen(out, version);
  }
  if (code == kGetInterfaceHashCode) {
    auto hash = [](AParcel* parcel) {
      return AParcel_writeString(parcel, kInterfaceHash, sizeof(kInterfaceHash) - 1);
    };
    return WriteOkThen(out, hash);
  }
  if (code < 1 || code > handlers.size()) return STATUS_UNKNOWN_TRANSACTION;
  ndk::ICInterface* stub = StubOf(binder);
  if (stub == nullptr) return STATUS_DEAD_OBJECT;
  return handlers[code - 1](*stub, in, out);
}

binder_status_t Reply(AParcel* out, const ndk::ScopedAStatus& status, const ParcelWriter* result) {
  binder_status_t written = AParcel_writeStatusHeader(out, status.get());
  if (written != STATUS_OK || !status.isOk() || result == nullptr) return written;
  return (*result)(out);
}

// ---- Binders and classes ------------------------------------------------------------------------

namespace {

// The binder's user data holds a strong reference to its stub for as long as the binder lives.
void* OnCreate(void* args) {
  return new StubHolder(static_cast<ndk::ICInterface*>(args)->ref<ndk::ICInterface>());
}

void OnDestroy(void* user_data) { delete static_cast<StubHolder*>(user_data); }

binder_status_t OnDump(AIBinder* binder, int fd, const char** args, uint32_t num_args) {
  ndk::ICInterface* stub = StubOf(binder);
  return stub == nullptr ? STATUS_DEAD_OBJECT : stub->dump(fd, args, num_args);
}

binder_status_t OnShellCommand(AIBinder* binder, int in, int out, int err, const char** argv,
                               uint32_t argc) {
  ndk::ICInterface* stub = StubOf(binder);
  return stub == nullptr ? STATUS_DEAD_OBJECT : stub->handleShellCommand(in, out, err, argv, argc);
}

}  // namespace

AIBinder_Class* DefineClass(const char* descriptor, AIBinder_Class_onTransact on_transact,
                            const char** method_names, size_t method_count) {
  AIBinder_Class* clazz = AIBinder_Class_define(descriptor, OnCreate, OnDestroy, on_transact);
  AIBinder_Class_setOnDump(clazz, OnDump);
  AIBinder_Class_setHandleShellCommand(clazz, OnShellCommand);
  AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, method_names, method_count);
  return clazz;
}

ndk::SpAIBinder NewStubBinder(const AIBinder_Class* clazz, ndk::ICInterface* stub) {
  AIBinder* binder = AIBinder_new(clazz, static_cast<void*>(stub));
  AIBinder_markVintfStability(binder);
  return ndk::SpAIBinder(binder);
}

BinderMatch MatchBinder(AIBinder* binder, const AIBinder_Class* clazz,
                        std::shared_ptr<ndk::ICInterface>* local) {
  if (binder == nullptr) return BinderMatch::kNone;
  if (!AIBinder_associateClass(binder, clazz)) {
    // A binder already tied to another class object of the same interface is still usable.
    const AIBinder_Class* original = AIBinder_getClass(binder);
    if (original == nullptr) return BinderMatch::kNone;
    const char* theirs = AIBinder_Class_getDescriptor(original);
    const char* ours = AIBinder_Class_getDescriptor(clazz);
    return theirs != nullptr && std::strcmp(theirs, ours) == 0 ? BinderMatch::kProxy
                                                               : BinderMatch::kNone;
  }
  if (auto* holder = static_cast<StubHolder*>(AIBinder_getUserData(binder));
      holder != nullptr && *holder != nullptr) {
    *local = *holder;
    return BinderMatch::kLocal;
  }
  return BinderMatch::kProxy;
}

binder_status_t WriteInterface(AParcel* parcel, ndk::ICInterface* instance) {
  ndk::SpAIBinder binder;
  if (instance != nullptr) binder = instance->asBinder();
  return AParcel_writeStrongBinder(parcel, binder.get());
}

binder_status_t ReadBinder(const AParcel* parcel, ndk::SpAIBinder* binder) {
  return AParcel_readStrongBinder(parcel, binder->getR());
}

// ---- Parcelable bodies --------------------------------------------------------------------------

binder_status_t BeginBody(AParcel* parcel, int32_t* start) {
  *start = AParcel_getDataPosition(parcel);
  return AParcel_writeInt32(parcel, 0);
}

binder_status_t EndBody(AParcel* parcel, int32_t start) {
  const int32_t end = AParcel_getDataPosition(parcel);
  AParcel_setDataPosition(parcel, start);
  AParcel_writeInt32(parcel, end - start);
  AParcel_setDataPosition(parcel, end);
  return STATUS_OK;
}

binder_status_t OpenBody(const AParcel* parcel, int32_t* start, int32_t* size) {
  *start = AParcel_getDataPosition(parcel);
  binder_status_t status = AParcel_readInt32(parcel, size);
  if (status != STATUS_OK) return status;
  if (*size < 4) return STATUS_BAD_VALUE;
  if (*start > std::numeric_limits<int32_t>::max() - *size) return STATUS_BAD_VALUE;
  return STATUS_OK;
}

bool BodyHasMore(const AParcel* parcel, int32_t start, int32_t size) {
  return AParcel_getDataPosition(parcel) - start < size;
}

binder_status_t CloseBody(const AParcel* parcel, int32_t start, int32_t size) {
  // Skips what a newer peer added after the fields this package knows.
  AParcel_setDataPosition(parcel, start + size);
  return STATUS_OK;
}

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension::detail
