#pragma once

// Marshalling shared by every interface and parcelable of the package: how each value type goes
// into and out of a parcel, the proxy's transaction, the stub's dispatch and the parcelable body
// framing. Private to the library.

#include <aidl/vendor/olvane/quarnfield/audio/extension/detail/declare.h>

#include <concepts>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pw_sync/mutex.h"

namespace aidl::vendor::olvane::quarnfield::audio::extension::detail {

enum class CallKind { kTwoWay, kOneway };

// The binder's private flag bit, set on every call of this package, and the one-way bit.
inline constexpr binder_flags_t kPrivateFlag = 0x10000000;
inline constexpr binder_flags_t kOnewayFlag = 0x01;

// A non-owning reference to a callable, so the untemplated transaction code can run the typed
// argument writers and result readers without allocating.
template <typename Signature>
class FunctionRef;
template <typename R, typename... A>
class FunctionRef<R(A...)> {
 public:
  template <typename F>
  FunctionRef(F& f)  // NOLINT: implicit by design
      : object_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(object_, a...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

using ParcelWriter = FunctionRef<binder_status_t(AParcel*)>;
using ParcelReader = FunctionRef<binder_status_t(const AParcel*)>;

// ---- Values -------------------------------------------------------------------------------------

// Allocators run inside the parcel's C code: an allocation failure is a refusal, never an
// exception.
template <typename F>
bool Allocate(F&& allocate) noexcept {
  try {
    allocate();
    return true;
  } catch (...) {
    return false;
  }
}

template <typename T>
struct Value;

template <typename T, binder_status_t (*kWrite)(AParcel*, T),
          binder_status_t (*kRead)(const AParcel*, T*)>
struct ScalarValue {
  static binder_status_t Write(AParcel* parcel, T value) { return kWrite(parcel, value); }
  static binder_status_t Read(const AParcel* parcel, T* value) { return kRead(parcel, value); }
};

template <>
struct Value<bool> : ScalarValue<bool, AParcel_writeBool, AParcel_readBool> {};
template <>
struct Value<int8_t> : ScalarValue<int8_t, AParcel_writeByte, AParcel_readByte> {};
template <>
struct Value<int32_t> : ScalarValue<int32_t, AParcel_writeInt32, AParcel_readInt32> {};
template <>
struct Value<float> : ScalarValue<float, AParcel_writeFloat, AParcel_readFloat> {};

// Enums travel as their backing value, never checked against the enumerators.
template <typename E>
requires std::is_enum_v<E>
struct Value<E> {
  using Raw = std::underlying_type_t<E>;
  static binder_status_t Write(AParcel* parcel, E value) {
    return Value<Raw>::Write(parcel, static_cast<Raw>(value));
  }
  static binder_status_t Read(const AParcel* parcel, E* value) {
    Raw raw;
    binder_status_t status = Value<Raw>::Read(parcel, &raw);
    if (status == STATUS_OK) *value = static_cast<E>(raw);
    return status;
  }
};

template <>
struct Value<std::string> {
  static binder_status_t Write(AParcel* parcel, const std::string& value);
  static binder_status_t Read(const AParcel* parcel, std::string* value);
};
template <>
struct Value<std::vector<std::string>> {
  static binder_status_t Write(AParcel* parcel, const std::vector<std::string>& value);
  static binder_status_t Read(const AParcel* parcel, std::vector<std::string>* value);
};
template <>
struct Value<std::vector<int8_t>> {
  static binder_status_t Write(AParcel* parcel, const std::vector<int8_t>& value);
  static binder_status_t Read(const AParcel* parcel, std::vector<int8_t>* value);
};

template <typename T>
concept Parcelable = requires(T& object, const T& constant, AParcel* out, const AParcel* in) {
  { object.readFromParcel(in) } -> std::same_as<binder_status_t>;
  { constant.writeToParcel(out) } -> std::same_as<binder_status_t>;
};

// A parcelable argument or result: presence marker, then the body. Any non-zero marker counts as
// present; only this package's writers' 1 is ever sent.
binder_status_t WritePresent(AParcel* parcel);
binder_status_t ReadPresence(const AParcel* parcel);

template <Parcelable P>
struct Value<P> {
  static binder_status_t Write(AParcel* parcel, const P& value) {
    binder_status_t status = WritePresent(parcel);
    return status == STATUS_OK ? value.writeToParcel(parcel) : status;
  }
  static binder_status_t Read(const AParcel* parcel, P* value) {
    binder_status_t status = ReadPresence(parcel);
    return status == STATUS_OK ? value->readFromParcel(parcel) : status;
  }
};

// Length of a container as the parcel's int32 count, refusing what cannot be expressed.
bool ParcelLength(size_t size, int32_t* length);

template <Parcelable P>
struct Value<std::vector<P>> {
  static binder_status_t Write(AParcel* parcel, const std::vector<P>& value) {
    int32_t length;
    if (!ParcelLength(value.size(), &length)) return STATUS_BAD_VALUE;
    return AParcel_writeParcelableArray(
        parcel, &value, length, [](AParcel* p, const void* data, size_t index) {
          return Value<P>::Write(p, (*static_cast<const std::vector<P>*>(data))[index]);
        });
  }
  static binder_status_t Read(const AParcel* parcel, std::vector<P>* value) {
    return AParcel_readParcelableArray(
        parcel, value,
        [](void* data, int32_t length) {
          return length >= 0 && Allocate([&] {
                   static_cast<std::vector<P>*>(data)->resize(static_cast<size_t>(length));
                 });
        },
        [](const AParcel* p, void* data, size_t index) {
          return Value<P>::Read(p, &(*static_cast<std::vector<P>*>(data))[index]);
        });
  }
};

// Interfaces travel as strong binders, through the interface's own parcel functions.
template <typename I>
struct Value<std::shared_ptr<I>> {
  static binder_status_t Write(AParcel* parcel, const std::shared_ptr<I>& value) {
    return I::writeToParcel(parcel, value);
  }
  static binder_status_t Read(const AParcel* parcel, std::shared_ptr<I>* value) {
    return I::readFromParcel(parcel, value);
  }
};

template <typename Tuple>
binder_status_t WriteEach(AParcel* parcel, const Tuple& values) {
  binder_status_t status = STATUS_OK;
  std::apply(
      [&](const auto&... v) {
        (void)(((status = Value<std::decay_t<decltype(v)>>::Write(parcel, v)) == STATUS_OK) && ...);
      },
      values);
  return status;
}

template <typename Tuple>
binder_status_t ReadEach(const AParcel* parcel, Tuple& values) {
  binder_status_t status = STATUS_OK;
  std::apply(
      [&](auto&... v) {
        (void)(((status = Value<std::decay_t<decltype(v)>>::Read(parcel, &v)) == STATUS_OK) && ...);
      },
      values);
  return status;
}

// ---- Method shapes ------------------------------------------------------------------------------

// A method's arguments are inputs, except a trailing pointer, which receives the result.
template <typename... P>
constexpr bool HasResult() {
  if constexpr (sizeof...(P) == 0) {
    return false;
  } else {
    return std::is_pointer_v<
        std::remove_reference_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>>;
  }
}

template <typename... P>
constexpr size_t InputCount() {
  return sizeof...(P) - (HasResult<P...>() ? 1 : 0);
}

// The decayed input types of a parameter list, as a tuple that can hold what a stub reads.
template <typename... P>
struct Inputs {
  template <size_t... I>
  static auto Make(std::index_sequence<I...>)
      -> std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<P...>>>...>;
  using type = decltype(Make(std::make_index_sequence<InputCount<P...>()>{}));
};

// ---- Proxy side ---------------------------------------------------------------------------------

// One transaction on `binder`: a fresh request parcel filled by `write`, sent with `code`; for a
// two-way call the reply's status header, then (when that status is OK) the result through `read`.
ndk::ScopedAStatus TransactRaw(AIBinder* binder, transaction_code_t code, CallKind kind,
                               ParcelWriter write, const ParcelReader* read);

// A proxy method: `args` are the method's arguments as the caller gave them, result pointer last.
template <typename... A>
ndk::ScopedAStatus Transact(AIBinder* binder, transaction_code_t code, CallKind kind, A&... args) {
  auto all = std::tie(args...);
  constexpr size_t kInputs = InputCount<A...>();
  auto write = [&all](AParcel* parcel) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      return WriteEach(parcel, std::tie(std::get<I>(all)...));
    }
    (std::make_index_sequence<kInputs>{});
  };
  if constexpr (HasResult<A...>()) {
    auto* result = std::get<kInputs>(all);
    auto read = [result](const AParcel* parcel) {
      return Value<std::remove_pointer_t<decltype(result)>>::Read(parcel, result);
    };
    const ParcelReader reader(read);
    return TransactRaw(binder, code, kind, write, &reader);
  } else {
    return TransactRaw(binder, code, kind, write, nullptr);
  }
}

ndk::ScopedAStatus CachedVersion(AIBinder* binder, std::atomic<int32_t>& cache, int32_t* result);
ndk::ScopedAStatus CachedHash(AIBinder* binder, pw::sync::Mutex& mutex, std::string& cache,
                              std::string* result);

// ---- Stub side ----------------------------------------------------------------------------------

using Handler = binder_status_t (*)(ndk::ICInterface& object, const AParcel* in, AParcel* out);

// Answers the meta transactions, refuses codes the interface lacks and hands the rest to the
// method's handler (handlers[code - 1]) with the stub behind `binder`.
binder_status_t Dispatch(AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out,
                         std::span<const Handler> handlers);

// Writes a two-way reply: the status header and, when the status is OK, the result.
binder_status_t Reply(AParcel* out, const ndk::ScopedAStatus& status, const ParcelWriter* result);

template <CallKind kKind, typename C, typename... P>
binder_status_t ServeWith(ndk::ScopedAStatus (C::*method)(P...), ndk::ICInterface& object,
                          const AParcel* in, AParcel* out) {
  typename Inputs<P...>::type inputs{};
  if (binder_status_t status = ReadEach(in, inputs); status != STATUS_OK) return status;
  C& self = static_cast<C&>(object);
  if constexpr (HasResult<P...>()) {
    static_assert(kKind == CallKind::kTwoWay, "a one-way method has no result");
    using Result = std::remove_pointer_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;
    Result result{};
    ndk::ScopedAStatus status =
        std::apply([&](auto&... a) { return (self.*method)(a..., &result); }, inputs);
    auto write = [&result](AParcel* parcel) { return Value<Result>::Write(parcel, result); };
    const ParcelWriter writer(write);
    return Reply(out, status, &writer);
  } else {
    ndk::ScopedAStatus status =
        std::apply([&](auto&... a) { return (self.*method)(a...); }, inputs);
    // A one-way caller is gone by now: its status has nowhere to go.
    if constexpr (kKind == CallKind::kOneway) return STATUS_OK;
    return Reply(out, status, nullptr);
  }
}

template <auto kMethod, CallKind kKind>
binder_status_t Serve(ndk::ICInterface& object, const AParcel* in, AParcel* out) {
  return ServeWith<kKind>(kMethod, object, in, out);
}

constexpr bool CodesInOrder(std::span<const transaction_code_t> codes) {
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != i + 1) return false;
  }
  return true;
}

// ---- Binders and classes ------------------------------------------------------------------------

// Defines an interface's binder class: hooks that keep the stub alive while its binder lives,
// dump and shell-command forwarding, and the code-to-name table.
AIBinder_Class* DefineClass(const char* descriptor, AIBinder_Class_onTransact on_transact,
                            const char** method_names, size_t method_count);

ndk::SpAIBinder NewStubBinder(const AIBinder_Class* clazz, ndk::ICInterface* stub);

enum class BinderMatch { kNone, kLocal, kProxy };
BinderMatch MatchBinder(AIBinder* binder, const AIBinder_Class* clazz,
                        std::shared_ptr<ndk::ICInterface>* local);

template <typename I, typename Bp>
std::shared_ptr<I> FromBinder(const ndk::SpAIBinder& binder, const AIBinder_Class* clazz) {
  std::shared_ptr<ndk::ICInterface> local;
  switch (MatchBinder(binder.get(), clazz, &local)) {
    case BinderMatch::kLocal:
      return std::static_pointer_cast<I>(local);
    case BinderMatch::kProxy:
      return ndk::SharedRefBase::make<Bp>(binder);
    case BinderMatch::kNone:
      break;
  }
  return nullptr;
}

binder_status_t WriteInterface(AParcel* parcel, ndk::ICInterface* instance);
binder_status_t ReadBinder(const AParcel* parcel, ndk::SpAIBinder* binder);

template <typename I>
binder_status_t ReadInterface(const AParcel* parcel, std::shared_ptr<I>* instance) {
  ndk::SpAIBinder binder;
  binder_status_t status = ReadBinder(parcel, &binder);
  if (status == STATUS_OK) *instance = I::fromBinder(binder);
  return status;
}

template <typename... A>
ndk::ScopedAStatus Unimplemented(const A&...) {
  return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_TRANSACTION);
}

// ---- Parcelable bodies --------------------------------------------------------------------------

// Body framing: an int32 size that counts itself, then the fields. Older peers send fewer fields
// (the rest keep their values), newer ones more (skipped).
binder_status_t BeginBody(AParcel* parcel, int32_t* start);
binder_status_t EndBody(AParcel* parcel, int32_t start);
binder_status_t OpenBody(const AParcel* parcel, int32_t* start, int32_t* size);
bool BodyHasMore(const AParcel* parcel, int32_t start, int32_t size);
binder_status_t CloseBody(const AParcel* parcel, int32_t start, int32_t size);

template <typename... F>
binder_status_t WriteBody(AParcel* parcel, const F&... fields) {
  int32_t start;
  binder_status_t status = BeginBody(parcel, &start);
  if (status != STATUS_OK) return status;
  if ((((status = Value<F>::Write(parcel, fields)) == STATUS_OK) && ...)) {
    return EndBody(parcel, start);
  }
  return status;
}

template <typename... F>
binder_status_t ReadBody(const AParcel* parcel, F&... fields) {
  int32_t start, size;
  binder_status_t status = OpenBody(parcel, &start, &size);
  if (status != STATUS_OK) return status;
  // Stops at the first field the body does not reach, or at the first failure (returned at once).
  (void)((BodyHasMore(parcel, start, size) &&
          (status = Value<F>::Read(parcel, &fields)) == STATUS_OK) &&
         ...);
  if (status != STATUS_OK) return status;
  return CloseBody(parcel, start, size);
}

}  // namespace aidl::vendor::olvane::quarnfield::audio::extension::detail
