// C++ helpers that read and write standard containers through the binder NDK's parcel calls.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ndk {

// Strings.

// Allocator for a std::string; refuses a null string.
inline bool AParcel_stdStringAllocator(void* stringData, int32_t length, char** buffer) {
  if (length <= 0) return false;
  auto* str = static_cast<std::string*>(stringData);
  str->resize(static_cast<size_t>(length) - 1);
  *buffer = str->data();
  return true;
}

// Allocator for a std::optional<std::string>; a null string resets it.
inline bool AParcel_nullableStdStringAllocator(void* stringData, int32_t length, char** buffer) {
  auto* str = static_cast<std::optional<std::string>*>(stringData);
  if (length < 0) {
    str->reset();
    return true;
  }
  if (length == 0) return false;
  str->emplace();
  return AParcel_stdStringAllocator(&**str, length, buffer);
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::string& str) {
  return ::AParcel_writeString(parcel, str.data(), static_cast<int32_t>(str.size()));
}

inline binder_status_t AParcel_readString(const AParcel* parcel, std::string* str) {
  return ::AParcel_readString(parcel, str, AParcel_stdStringAllocator);
}

inline binder_status_t AParcel_writeString(AParcel* parcel, const std::optional<std::string>& str) {
  if (!str) return ::AParcel_writeString(parcel, nullptr, -1);
  return AParcel_writeString(parcel, *str);
}

inline binder_status_t AParcel_readString(const AParcel* parcel, std::optional<std::string>* str) {
  return ::AParcel_readString(parcel, str, AParcel_nullableStdStringAllocator);
}

// Binders.

inline binder_status_t AParcel_writeRequiredStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
  if (binder.get() == nullptr) return STATUS_UNEXPECTED_NULL;
  return ::AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_readRequiredStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
  AIBinder* read = nullptr;
  binder_status_t status = ::AParcel_readStrongBinder(parcel, &read);
  if (status != STATUS_OK) return status;
  if (read == nullptr) return STATUS_UNEXPECTED_NULL;
  binder->set(read);
  return STATUS_OK;
}

inline binder_status_t AParcel_writeNullableStrongBinder(AParcel* parcel,
                                                         const SpAIBinder& binder) {
  return ::AParcel_writeStrongBinder(parcel, binder.get());
}

inline binder_status_t AParcel_readNullableStrongBinder(const AParcel* parcel, SpAIBinder* binder) {
  AIBinder* read = nullptr;
  binder_status_t status = ::AParcel_readStrongBinder(parcel, &read);
  if (status == STATUS_OK) binder->set(read);
  return status;
}

// Parcelables: any type with writeToParcel(AParcel*) const and readFromParcel(const AParcel*).
// In a parcel a parcelable is a presence marker (int32 1) followed by its body; a marker 0 is a
// null parcelable.

template <typename P>
binder_status_t AParcel_writeParcelable(AParcel* parcel, const P& p) {
  binder_status_t status = ::AParcel_writeInt32(parcel, 1);
  if (status != STATUS_OK) return status;
  return p.writeToParcel(parcel);
}

template <typename P>
binder_status_t AParcel_readParcelable(const AParcel* parcel, P* p) {
  int32_t present = 0;
  binder_status_t status = ::AParcel_readInt32(parcel, &present);
  if (status != STATUS_OK) return status;
  if (present == 0) return STATUS_UNEXPECTED_NULL;
  return p->readFromParcel(parcel);
}

template <typename P>
binder_status_t AParcel_writeNullableParcelable(AParcel* parcel, const std::optional<P>& p) {
  if (!p) return ::AParcel_writeInt32(parcel, 0);
  return AParcel_writeParcelable(parcel, *p);
}

template <typename P>
binder_status_t AParcel_readNullableParcelable(const AParcel* parcel, std::optional<P>* p) {
  int32_t present = 0;
  binder_status_t status = ::AParcel_readInt32(parcel, &present);
  if (status != STATUS_OK) return status;
  if (present == 0) {
    p->reset();
    return STATUS_OK;
  }
  p->emplace();
  return (*p)->readFromParcel(parcel);
}

// Vectors.

// Allocator for a contiguous std::vector<T> read through a T** buffer; refuses a null array.
template <typename T>
bool AParcel_stdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
  if (length < 0) return false;
  auto* vec = static_cast<std::vector<T>*>(vectorData);
  vec->resize(static_cast<size_t>(length));
  *outBuffer = vec->data();
  return true;
}

// Allocator for a std::optional<std::vector<T>>; a null array resets it.
template <typename T>
bool AParcel_nullableStdVectorAllocator(void* vectorData, int32_t length, T** outBuffer) {
  auto* vec = static_cast<std::optional<std::vector<T>>*>(vectorData);
  if (length < 0) {
    vec->reset();
    return true;
  }
  vec->emplace(static_cast<size_t>(length));
  *outBuffer = (*vec)->data();
  return true;
}

// Allocator that only sizes a std::vector<T> (elements are read one by one); refuses null.
template <typename T>
bool AParcel_stdVectorExternalAllocator(void* vectorData, int32_t length) {
  if (length < 0) return false;
  static_cast<std::vector<T>*>(vectorData)->resize(static_cast<size_t>(length));
  return true;
}

namespace internal {

inline bool BoolVectorGetter(const void* vectorData, size_t index) {
  return (*static_cast<const std::vector<bool>*>(vectorData))[index];
}
inline void BoolVectorSetter(void* vectorData, size_t index, bool value) {
  (*static_cast<std::vector<bool>*>(vectorData))[index] = value;
}
inline const char* StringVectorGetter(const void* vectorData, size_t index, int32_t* outLength) {
  const std::string& str = (*static_cast<const std::vector<std::string>*>(vectorData))[index];
  *outLength = static_cast<int32_t>(str.size());
  return str.c_str();
}
inline bool StringVectorElementAllocator(void* vectorData, size_t index, int32_t length,
                                         char** buffer) {
  std::string& str = (*static_cast<std::vector<std::string>*>(vectorData))[index];
  return AParcel_stdStringAllocator(&str, length, buffer);
}
template <typename P>
binder_status_t ParcelableVectorElementWriter(AParcel* parcel, const void* vectorData,
                                              size_t index) {
  return AParcel_writeParcelable(parcel, (*static_cast<const std::vector<P>*>(vectorData))[index]);
}
template <typename P>
binder_status_t ParcelableVectorElementReader(const AParcel* parcel, void* vectorData,
                                              size_t index) {
  return AParcel_readParcelable(parcel, &(*static_cast<std::vector<P>*>(vectorData))[index]);
}

}  // namespace internal

#define CORVANE_BINDER_VECTOR_IO(T, Name)                                                      \
  inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<T>& vec) {     \
    return ::AParcel_write##Name##Array(parcel, vec.data(), static_cast<int32_t>(vec.size())); \
  }                                                                                            \
  inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<T>* vec) {      \
    return ::AParcel_read##Name##Array(parcel, vec, AParcel_stdVectorAllocator<T>);            \
  }                                                                                            \
  inline binder_status_t AParcel_writeVector(AParcel* parcel,                                  \
                                             const std::optional<std::vector<T>>& vec) {       \
    if (!vec) return ::AParcel_write##Name##Array(parcel, nullptr, -1);                        \
    return AParcel_writeVector(parcel, *vec);                                                  \
  }                                                                                            \
  inline binder_status_t AParcel_readVector(const AParcel* parcel,                             \
                                            std::optional<std::vector<T>>* vec) {              \
    return ::AParcel_read##Name##Array(parcel, vec, AParcel_nullableStdVectorAllocator<T>);    \
  }

CORVANE_BINDER_VECTOR_IO(int8_t, Byte)
CORVANE_BINDER_VECTOR_IO(int32_t, Int32)
CORVANE_BINDER_VECTOR_IO(uint32_t, Uint32)
CORVANE_BINDER_VECTOR_IO(int64_t, Int64)
CORVANE_BINDER_VECTOR_IO(uint64_t, Uint64)
CORVANE_BINDER_VECTOR_IO(float, Float)
CORVANE_BINDER_VECTOR_IO(double, Double)
CORVANE_BINDER_VECTOR_IO(char16_t, Char)

#undef CORVANE_BINDER_VECTOR_IO

// uint8_t vectors travel as byte arrays.
inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<uint8_t>& vec) {
  return ::AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(vec.data()),
                                  static_cast<int32_t>(vec.size()));
}
inline bool AParcel_stdVectorUint8Allocator(void* vectorData, int32_t length, int8_t** outBuffer) {
  if (length < 0) return false;
  auto* vec = static_cast<std::vector<uint8_t>*>(vectorData);
  vec->resize(static_cast<size_t>(length));
  *outBuffer = reinterpret_cast<int8_t*>(vec->data());
  return true;
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<uint8_t>* vec) {
  return ::AParcel_readByteArray(parcel, vec, AParcel_stdVectorUint8Allocator);
}
inline binder_status_t AParcel_writeVector(AParcel* parcel,
                                           const std::optional<std::vector<uint8_t>>& vec) {
  if (!vec) return ::AParcel_writeByteArray(parcel, nullptr, -1);
  return AParcel_writeVector(parcel, *vec);
}
inline bool AParcel_nullableStdVectorUint8Allocator(void* vectorData, int32_t length,
                                                    int8_t** outBuffer) {
  auto* vec = static_cast<std::optional<std::vector<uint8_t>>*>(vectorData);
  if (length < 0) {
    vec->reset();
    return true;
  }
  vec->emplace(static_cast<size_t>(length));
  *outBuffer = reinterpret_cast<int8_t*>((*vec)->data());
  return true;
}
inline binder_status_t AParcel_readVector(const AParcel* parcel,
                                          std::optional<std::vector<uint8_t>>* vec) {
  return ::AParcel_readByteArray(parcel, vec, AParcel_nullableStdVectorUint8Allocator);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<bool>& vec) {
  return ::AParcel_writeBoolArray(parcel, &vec, static_cast<int32_t>(vec.size()),
                                  internal::BoolVectorGetter);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<bool>* vec) {
  return ::AParcel_readBoolArray(parcel, vec, AParcel_stdVectorExternalAllocator<bool>,
                                 internal::BoolVectorSetter);
}

inline binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<std::string>& vec) {
  return ::AParcel_writeStringArray(parcel, &vec, static_cast<int32_t>(vec.size()),
                                    internal::StringVectorGetter);
}
inline binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<std::string>* vec) {
  return ::AParcel_readStringArray(parcel, vec, AParcel_stdVectorExternalAllocator<std::string>,
                                   internal::StringVectorElementAllocator);
}

template <typename P, typename = decltype(std::declval<const P&>().writeToParcel(nullptr))>
binder_status_t AParcel_writeVector(AParcel* parcel, const std::vector<P>& vec) {
  return ::AParcel_writeParcelableArray(parcel, &vec, static_cast<int32_t>(vec.size()),
                                        internal::ParcelableVectorElementWriter<P>);
}
template <typename P, typename = decltype(std::declval<P&>().readFromParcel(nullptr))>
binder_status_t AParcel_readVector(const AParcel* parcel, std::vector<P>* vec) {
  return ::AParcel_readParcelableArray(parcel, vec, AParcel_stdVectorExternalAllocator<P>,
                                       internal::ParcelableVectorElementReader<P>);
}

}  // namespace ndk
