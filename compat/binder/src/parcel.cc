#include <android/binder_parcel.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"
#include "transport.h"

using binder_internal::DecStrong;
using binder_internal::IncStrong;

namespace {

// Far above the device's 1 MB transaction buffer; a write past a bogus position stops here.
constexpr size_t kMaxParcelBytes = 64u << 20;
constexpr size_t kBinderObjectBytes = 16;
constexpr uint32_t kBinderObjectType = 0x73622a85;
constexpr int32_t kStrictModePolicy = 0;
constexpr int32_t kUnsetWorkSource = -1;
constexpr int32_t kInterfaceHeader = ('V' << 24) | ('N' << 16) | ('D' << 8) | 'R';

constexpr uint64_t Pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

size_t Avail(const AParcel* p) { return p->pos < p->data.size() ? p->data.size() - p->pos : 0; }

void DropObjectsIn(AParcel* p, size_t begin, size_t end) {
  auto it =
      p->objects.lower_bound(begin >= kBinderObjectBytes ? begin - kBinderObjectBytes + 1 : 0);
  while (it != p->objects.end() && it->first < end) {
    if (it->first + kBinderObjectBytes > begin) {
      AIBinder* binder = it->second;
      it = p->objects.erase(it);
      DecStrong(binder);
    } else {
      ++it;
    }
  }
}

// Room for len bytes (padded to 4 when pad is set) at the position, which then moves past them.
uint8_t* WriteInplace(AParcel* p, size_t len, bool pad = true) {
  uint64_t padded = pad ? Pad4(len) : len;
  uint64_t start = p->pos;
  if (padded > kMaxParcelBytes || start > kMaxParcelBytes - padded) return nullptr;
  size_t end = static_cast<size_t>(start + padded);
  DropObjectsIn(p, start, end);
  if (end > p->data.size()) p->data.resize(end, 0);
  if (padded > len) std::memset(p->data.data() + start + len, 0, padded - len);
  p->pos = end;
  return p->data.data() + start;
}

// len bytes (padded to 4) at the position, or null when the data left is too short.
const uint8_t* ReadInplace(const AParcel* p, size_t len) {
  uint64_t padded = Pad4(len);
  if (padded > Avail(p)) return nullptr;
  const uint8_t* data = p->data.data() + p->pos;
  p->pos += padded;
  return data;
}

template <typename T>
binder_status_t WriteValue(AParcel* p, T value) {
  if (p == nullptr) return STATUS_UNEXPECTED_NULL;
  uint8_t* out = WriteInplace(p, sizeof(T));
  if (out == nullptr) return STATUS_NO_MEMORY;
  std::memcpy(out, &value, sizeof(T));
  return STATUS_OK;
}

template <typename T>
binder_status_t ReadValue(const AParcel* p, T* value) {
  if (p == nullptr || value == nullptr) return STATUS_UNEXPECTED_NULL;
  const uint8_t* in = ReadInplace(p, sizeof(T));
  if (in == nullptr) return STATUS_NOT_ENOUGH_DATA;
  std::memcpy(value, in, sizeof(T));
  return STATUS_OK;
}

// The count of an array: -1 only for a null array, and no count for a null buffer.
binder_status_t WriteArraySize(AParcel* p, bool is_null, int32_t length) {
  if (length < -1) return STATUS_BAD_VALUE;
  if (!is_null && length < 0) return STATUS_BAD_VALUE;
  if (is_null && length > 0) return STATUS_BAD_VALUE;
  return WriteValue<int32_t>(p, length);
}

// Reads an array count and checks it against the data left, each element taking at least
// min_element_bytes, before anything is allocated for it. Restores the position on error.
binder_status_t ReadArraySize(const AParcel* p, uint64_t min_element_bytes, int32_t* length) {
  size_t start = p->pos;
  binder_status_t status = ReadValue<int32_t>(p, length);
  if (status != STATUS_OK) return status;
  if (*length < -1 ||
      (*length > 0 && Pad4(min_element_bytes * static_cast<uint64_t>(*length)) > Avail(p))) {
    p->pos = start;
    return STATUS_BAD_VALUE;
  }
  return STATUS_OK;
}

template <typename T>
binder_status_t WriteArray(AParcel* p, const T* array, int32_t length) {
  if (p == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_status_t status = WriteArraySize(p, array == nullptr, length);
  if (status != STATUS_OK || length <= 0) return status;
  uint8_t* out = WriteInplace(p, sizeof(T) * static_cast<size_t>(length));
  if (out == nullptr) return STATUS_NO_MEMORY;
  std::memcpy(out, array, sizeof(T) * static_cast<size_t>(length));
  return STATUS_OK;
}

template <typename T>
binder_status_t ReadArray(const AParcel* p, void* array_data,
                          bool (*allocator)(void*, int32_t, T**)) {
  if (p == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t start = p->pos;
  int32_t length = 0;
  binder_status_t status = ReadArraySize(p, sizeof(T), &length);
  if (status != STATUS_OK) return status;
  T* out = nullptr;
  if (!allocator(array_data, length, &out)) {
    p->pos = start;
    return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
  }
  if (length <= 0) return STATUS_OK;
  if (out == nullptr) {
    p->pos = start;
    return STATUS_NO_MEMORY;
  }
  size_t bytes = sizeof(T) * static_cast<size_t>(length);
  const uint8_t* in = ReadInplace(p, bytes);  // cannot fail: checked by ReadArraySize
  std::memcpy(static_cast<void*>(out), in, bytes);
  return STATUS_OK;
}

// Reads a value that travels widened to 32 bits.
template <typename T>
binder_status_t ReadWidened(const AParcel* p, T* value) {
  if (value == nullptr) return STATUS_UNEXPECTED_NULL;
  int32_t raw = 0;
  binder_status_t status = ReadValue(p, &raw);
  if (status == STATUS_OK) *value = static_cast<T>(raw);
  return status;
}

// Writes an array's count, then each element with write_element(index). has_writer: whether
// there is something to write the elements with (needed only for a non-empty array).
template <typename WriteElement>
binder_status_t WriteElements(AParcel* p, int32_t length, bool has_writer,
                              WriteElement write_element) {
  if (p == nullptr || (length > 0 && !has_writer)) return STATUS_UNEXPECTED_NULL;
  binder_status_t status = WriteArraySize(p, length < 0, length);
  if (status != STATUS_OK || length <= 0) return status;
  for (int32_t i = 0; i < length; ++i) {
    status = write_element(static_cast<size_t>(i));
    if (status != STATUS_OK) return status;
  }
  return STATUS_OK;
}

// Reads an array's count (every element takes at least 4 bytes), has allocate(length) make room
// for it, then reads each element with read_element(index). Restores the position on error.
template <typename Allocate, typename ReadElement>
binder_status_t ReadElements(const AParcel* p, Allocate allocate, ReadElement read_element) {
  size_t start = p->pos;
  int32_t length = 0;
  binder_status_t status = ReadArraySize(p, 4, &length);
  if (status != STATUS_OK) return status;
  if (!allocate(length)) {
    p->pos = start;
    return length < 0 ? STATUS_UNEXPECTED_NULL : STATUS_NO_MEMORY;
  }
  for (int32_t i = 0; i < length; ++i) {
    status = read_element(static_cast<size_t>(i));
    if (status != STATUS_OK) {
      p->pos = start;
      return status;
    }
  }
  return STATUS_OK;
}

// Per-element state of AParcel_readStringArray, handed to AParcel_readString as its string data.
struct StringElement {
  void* array_data;
  size_t index;
  AParcel_stringArrayElementAllocator allocator;
};

bool StringElementAllocator(void* string_data, int32_t length, char** buffer) {
  auto* element = static_cast<StringElement*>(string_data);
  return element->allocator(element->array_data, element->index, length, buffer);
}

}  // namespace

AParcel::~AParcel() {
  for (auto& [offset, binder] : objects) DecStrong(binder);
  if (binder != nullptr) DecStrong(binder);
}

namespace binder_internal {

std::unique_ptr<AParcel> NewParcel(AIBinder* bound_binder) {
  auto parcel = std::make_unique<AParcel>();
  if (bound_binder != nullptr) {
    IncStrong(bound_binder);
    parcel->binder = bound_binder;
  }
  return parcel;
}

std::unique_ptr<AParcel> TranslateParcel(const AParcel& parcel, binder_sim::Process& process) {
  auto copy = std::make_unique<AParcel>();
  copy->data = parcel.data;
  for (const auto& [offset, binder] : parcel.objects) {
    copy->objects.emplace(offset, ViewFor(process, binder));
  }
  return copy;
}

binder_status_t WriteString16(AParcel* parcel, const char16_t* data, size_t length) {
  if (length > static_cast<size_t>(INT32_MAX) / 2 - 1) return STATUS_NO_MEMORY;
  binder_status_t status = WriteValue<int32_t>(parcel, static_cast<int32_t>(length));
  if (status != STATUS_OK) return status;
  size_t bytes = (length + 1) * sizeof(char16_t);
  uint8_t* out = WriteInplace(parcel, bytes);
  if (out == nullptr) return STATUS_NO_MEMORY;
  if (length > 0) std::memcpy(out, data, length * sizeof(char16_t));
  std::memset(out + length * sizeof(char16_t), 0, sizeof(char16_t));
  return STATUS_OK;
}

binder_status_t ReadString16(const AParcel* parcel, std::u16string* out, bool* is_null) {
  size_t start = parcel->pos;
  int32_t count = 0;
  binder_status_t status = ReadValue<int32_t>(parcel, &count);
  if (status != STATUS_OK) return status;
  *is_null = false;
  if (count == -1) {
    *is_null = true;
    out->clear();
    return STATUS_OK;
  }
  if (count < 0 || Pad4((static_cast<uint64_t>(count) + 1) * 2) > Avail(parcel)) {
    parcel->pos = start;
    return STATUS_BAD_VALUE;
  }
  const uint8_t* in = ReadInplace(parcel, (static_cast<size_t>(count) + 1) * 2);
  char16_t terminator;
  std::memcpy(&terminator, in + static_cast<size_t>(count) * 2, sizeof(terminator));
  if (terminator != 0) {
    parcel->pos = start;
    return STATUS_BAD_VALUE;
  }
  // Copied out: the position need not be aligned for char16_t.
  out->resize(static_cast<size_t>(count));
  if (count > 0) std::memcpy(out->data(), in, static_cast<size_t>(count) * 2);
  return STATUS_OK;
}

void WriteInterfaceToken(AParcel* parcel, const AIBinder_Class& clazz) {
  WriteValue<int32_t>(parcel, kStrictModePolicy);
  WriteValue<int32_t>(parcel, kUnsetWorkSource);
  WriteValue<int32_t>(parcel, kInterfaceHeader);
  WriteString16(parcel, clazz.descriptor16.data(), clazz.descriptor16.size());
}

bool CheckInterfaceToken(const AParcel* parcel, const AIBinder_Class& clazz) {
  int32_t policy, work_source, header;
  if (ReadValue(parcel, &policy) != STATUS_OK || ReadValue(parcel, &work_source) != STATUS_OK ||
      ReadValue(parcel, &header) != STATUS_OK || header != kInterfaceHeader) {
    return false;
  }
  std::u16string descriptor;
  bool is_null = false;
  if (ReadString16(parcel, &descriptor, &is_null) != STATUS_OK || is_null) return false;
  return descriptor == clazz.descriptor16;
}

}  // namespace binder_internal

extern "C" {

void AParcel_delete(AParcel* parcel) { delete parcel; }

binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (position < 0) return STATUS_BAD_VALUE;
  parcel->pos = static_cast<size_t>(position);
  return STATUS_OK;
}

int32_t AParcel_getDataPosition(const AParcel* parcel) {
  if (parcel == nullptr) return 0;
  return static_cast<int32_t>(parcel->pos);
}

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t offset = parcel->pos;
  uint8_t* out = WriteInplace(parcel, kBinderObjectBytes);
  if (out == nullptr) return STATUS_NO_MEMORY;
  uint32_t type = kBinderObjectType;
  int32_t stability = 0;
  if (binder != nullptr) {
    stability = binder->kind == AIBinder::Kind::kRemote
                    ? binder_internal::RemoteStability(binder)
                    : binder_internal::NodeOf(binder)->stability.load();
  }
  uint64_t cookie = reinterpret_cast<uintptr_t>(binder);
  std::memcpy(out, &type, 4);
  std::memcpy(out + 4, &stability, 4);
  std::memcpy(out + 8, &cookie, 8);
  if (binder != nullptr) {
    IncStrong(binder);
    parcel->objects.emplace(offset, binder);
  }
  return STATUS_OK;
}

binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
  if (parcel == nullptr || binder == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t offset = parcel->pos;
  const uint8_t* in = ReadInplace(parcel, kBinderObjectBytes);
  if (in == nullptr) return STATUS_NOT_ENOUGH_DATA;
  uint32_t type;
  uint64_t cookie;
  std::memcpy(&type, in, 4);
  std::memcpy(&cookie, in + 8, 8);
  auto it = parcel->objects.find(offset);
  if (type == kBinderObjectType && it != parcel->objects.end()) {
    IncStrong(it->second);
    *binder = it->second;
    return STATUS_OK;
  }
  if (type == kBinderObjectType && cookie == 0) {
    *binder = nullptr;
    return STATUS_OK;
  }
  // Bytes that claim an object where none was written.
  parcel->pos = offset;
  return STATUS_BAD_TYPE;
}

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
  if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
  if (status->exception == EX_TRANSACTION_FAILED) {
    return status->error_code != STATUS_OK ? status->error_code : STATUS_FAILED_TRANSACTION;
  }
  binder_status_t result = WriteValue<int32_t>(parcel, status->exception);
  if (result != STATUS_OK || status->exception == EX_NONE) return result;
  std::u16string message;
  if (!binder_internal::Utf8ToUtf16(status->message.data(), status->message.size(), &message)) {
    message.clear();
  }
  result = binder_internal::WriteString16(parcel, message.data(), message.size());
  if (result != STATUS_OK) return result;
  result = WriteValue<int32_t>(parcel, 0);  // no remote stack trace
  if (result != STATUS_OK) return result;
  if (status->exception == EX_SERVICE_SPECIFIC) {
    result = WriteValue<int32_t>(parcel, status->error_code);
  } else if (status->exception == EX_PARCELABLE) {
    result = WriteValue<int32_t>(parcel, 4);  // an empty parcelable header, its size included
  }
  return result;
}

binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
  if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
  constexpr int32_t kHasReplyHeader = -128;
  size_t start = parcel->pos;
  auto fail = [&](binder_status_t error) {
    parcel->pos = start;
    return error;
  };
  int32_t exception = 0;
  binder_status_t result = ReadValue(parcel, &exception);
  if (result != STATUS_OK) return fail(result);
  if (exception == kHasReplyHeader) {
    // A reply header that native code skips; its size counts its own size field.
    size_t header_start = parcel->pos;
    int32_t header_size = 0;
    result = ReadValue(parcel, &header_size);
    if (result != STATUS_OK) return fail(result);
    if (header_size < 4 || static_cast<size_t>(header_size) - 4 > Avail(parcel)) {
      return fail(STATUS_BAD_VALUE);
    }
    parcel->pos = header_start + static_cast<size_t>(header_size);
    exception = EX_NONE;
  }
  if (exception == EX_NONE) {
    *status = AStatus_newOk();
    return STATUS_OK;
  }
  std::u16string message16;
  bool is_null = false;
  result = binder_internal::ReadString16(parcel, &message16, &is_null);
  if (result != STATUS_OK) return fail(result);
  if (is_null) return fail(STATUS_UNEXPECTED_NULL);
  std::string message = binder_internal::Utf16ToUtf8(message16.data(), message16.size());
  int32_t trace_size = 0;
  result = ReadValue(parcel, &trace_size);
  if (result != STATUS_OK) return fail(result);
  if (trace_size < 0 || static_cast<size_t>(trace_size) > Avail(parcel)) {
    return fail(STATUS_BAD_VALUE);
  }
  parcel->pos += static_cast<size_t>(trace_size);
  int32_t error_code = 0;
  if (exception == EX_SERVICE_SPECIFIC) {
    result = ReadValue(parcel, &error_code);
    if (result != STATUS_OK) return fail(result);
  } else if (exception == EX_PARCELABLE) {
    int32_t size = 0;
    result = ReadValue(parcel, &size);
    if (result != STATUS_OK) return fail(result);
    if (size < 4 || static_cast<size_t>(size) - 4 > Avail(parcel)) return fail(STATUS_BAD_VALUE);
    parcel->pos += static_cast<size_t>(size) - 4;
  } else if (exception == EX_TRANSACTION_FAILED) {
    error_code = STATUS_FAILED_TRANSACTION;
  }
  auto* out = new AStatus;
  out->exception = exception;
  out->error_code = error_code;
  out->message = std::move(message);
  *status = out;
  return STATUS_OK;
}

binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (string == nullptr) {
    if (length != -1) return STATUS_BAD_VALUE;
    return WriteValue<int32_t>(parcel, -1);
  }
  if (length < 0) return STATUS_BAD_VALUE;
  std::u16string utf16;
  if (!binder_internal::Utf8ToUtf16(string, static_cast<size_t>(length), &utf16)) {
    return STATUS_BAD_VALUE;
  }
  return binder_internal::WriteString16(parcel, utf16.data(), utf16.size());
}

binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator) {
  if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t start = parcel->pos;
  std::u16string utf16;
  bool is_null = false;
  binder_status_t status = binder_internal::ReadString16(parcel, &utf16, &is_null);
  if (status != STATUS_OK) return status;
  if (is_null) {
    if (allocator(stringData, -1, nullptr)) return STATUS_OK;
    parcel->pos = start;
    return STATUS_UNEXPECTED_NULL;
  }
  std::string utf8 = binder_internal::Utf16ToUtf8(utf16.data(), utf16.size());
  if (utf8.size() >= static_cast<size_t>(INT32_MAX)) {
    parcel->pos = start;
    return STATUS_BAD_VALUE;
  }
  char* buffer = nullptr;
  if (!allocator(stringData, static_cast<int32_t>(utf8.size() + 1), &buffer) || buffer == nullptr) {
    parcel->pos = start;
    return STATUS_NO_MEMORY;
  }
  std::memcpy(buffer, utf8.data(), utf8.size());
  buffer[utf8.size()] = '\0';
  return STATUS_OK;
}

binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter) {
  return WriteElements(parcel, length, getter != nullptr, [&](size_t i) -> binder_status_t {
    int32_t element_length = 0;
    const char* element = getter(arrayData, i, &element_length);
    if (element == nullptr && element_length != -1) return STATUS_BAD_VALUE;
    return AParcel_writeString(parcel, element, element_length);
  });
}

binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator) {
  if (parcel == nullptr || allocator == nullptr || elementAllocator == nullptr) {
    return STATUS_UNEXPECTED_NULL;
  }
  return ReadElements(
      parcel, [&](int32_t length) { return allocator(arrayData, length); },
      [&](size_t i) {
        StringElement element{arrayData, i, elementAllocator};
        return AParcel_readString(parcel, &element, StringElementAllocator);
      });
}

binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter) {
  return WriteElements(parcel, length, elementWriter != nullptr,
                       [&](size_t i) { return elementWriter(parcel, arrayData, i); });
}

binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader) {
  if (parcel == nullptr || allocator == nullptr || elementReader == nullptr) {
    return STATUS_UNEXPECTED_NULL;
  }
  // Every element carries at least its presence marker.
  return ReadElements(
      parcel, [&](int32_t length) { return allocator(arrayData, length); },
      [&](size_t i) { return elementReader(parcel, arrayData, i); });
}

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
  return WriteValue(parcel, value);
}
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value) {
  return WriteValue(parcel, value);
}
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value) {
  return WriteValue(parcel, value);
}
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value) {
  return WriteValue(parcel, value);
}
binder_status_t AParcel_writeFloat(AParcel* parcel, float value) {
  return WriteValue(parcel, value);
}
binder_status_t AParcel_writeDouble(AParcel* parcel, double value) {
  return WriteValue(parcel, value);
}
binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
  return WriteValue<int32_t>(parcel, value ? 1 : 0);
}
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value) {
  return WriteValue<int32_t>(parcel, value);
}
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value) {
  return WriteValue<int32_t>(parcel, value);
}

binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
  return ReadValue(parcel, value);
}
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value) {
  return ReadValue(parcel, value);
}
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value) {
  return ReadValue(parcel, value);
}
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value) {
  return ReadValue(parcel, value);
}
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value) {
  return ReadValue(parcel, value);
}
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value) {
  return ReadValue(parcel, value);
}
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
  return ReadWidened(parcel, value);
}
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value) {
  return ReadWidened(parcel, value);
}
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value) {
  return ReadWidened(parcel, value);
}

binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length) {
  return WriteArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* arrayData,
                                         int32_t length) {
  return WriteArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* arrayData, int32_t length) {
  return WriteArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* arrayData,
                                         int32_t length) {
  return WriteArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* arrayData, int32_t length) {
  return WriteArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* arrayData, int32_t length) {
  return WriteArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* arrayData, int32_t length) {
  return WriteArray(parcel, arrayData, length);
}
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length) {
  return WriteArray(parcel, arrayData, length);
}

binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter) {
  return WriteElements(parcel, length, getter != nullptr, [&](size_t i) {
    return WriteValue<int32_t>(parcel, getter(arrayData, i) ? 1 : 0);
  });
}

binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator) {
  return ReadArray(parcel, arrayData, allocator);
}

binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter) {
  if (parcel == nullptr || allocator == nullptr || setter == nullptr) {
    return STATUS_UNEXPECTED_NULL;
  }
  return ReadElements(
      parcel, [&](int32_t length) { return allocator(arrayData, length); },
      [&](size_t i) {
        int32_t value = 0;
        ReadValue(parcel, &value);  // cannot fail: checked by ReadArraySize
        setter(arrayData, i, value != 0);
        return STATUS_OK;
      });
}

binder_status_t AParcel_reset(AParcel* parcel) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  for (auto& [offset, binder] : parcel->objects) DecStrong(binder);
  parcel->objects.clear();
  parcel->data.clear();
  parcel->pos = 0;
  return STATUS_OK;
}

int32_t AParcel_getDataSize(const AParcel* parcel) {
  if (parcel == nullptr) return 0;
  return static_cast<int32_t>(parcel->data.size());
}

binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t size) {
  if (from == nullptr || to == nullptr) return STATUS_UNEXPECTED_NULL;
  if (start < 0 || size < 0 || static_cast<size_t>(start) > from->data.size() ||
      static_cast<size_t>(size) > from->data.size() - static_cast<size_t>(start)) {
    return STATUS_BAD_VALUE;
  }
  size_t begin = static_cast<size_t>(start);
  size_t end = begin + static_cast<size_t>(size);
  // Objects must come whole.
  for (const auto& [offset, binder] : from->objects) {
    bool overlaps = offset < end && offset + kBinderObjectBytes > begin;
    bool inside = offset >= begin && offset + kBinderObjectBytes <= end;
    if (overlaps && !inside) return STATUS_BAD_VALUE;
  }
  if (from == to) {
    // Appending a parcel to itself: copy first, the write may move its storage.
    AParcel copy;
    copy.data.assign(from->data.begin() + static_cast<std::ptrdiff_t>(begin),
                     from->data.begin() + static_cast<std::ptrdiff_t>(end));
    for (const auto& [offset, binder] : from->objects) {
      if (offset >= begin && offset < end) {
        IncStrong(binder);
        copy.objects.emplace(offset - begin, binder);
      }
    }
    return AParcel_appendFrom(&copy, to, 0, size);
  }
  size_t at = to->pos;
  uint8_t* out = WriteInplace(to, static_cast<size_t>(size), /*pad=*/false);
  if (out == nullptr) return STATUS_NO_MEMORY;
  if (size > 0) std::memcpy(out, from->data.data() + begin, static_cast<size_t>(size));
  for (const auto& [offset, binder] : from->objects) {
    if (offset >= begin && offset < end) {
      IncStrong(binder);
      to->objects.emplace(at + (offset - begin), binder);
    }
  }
  return STATUS_OK;
}

AParcel* AParcel_create(void) { return new AParcel; }

binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len) {
  if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
  if (!parcel->objects.empty()) return STATUS_INVALID_OPERATION;
  size_t size = parcel->data.size();
  if (len > size || start > size - len) return STATUS_BAD_VALUE;
  if (len == 0) return STATUS_OK;
  if (buffer == nullptr) return STATUS_UNEXPECTED_NULL;
  std::memcpy(buffer, parcel->data.data() + start, len);
  return STATUS_OK;
}

binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len) {
  if (parcel == nullptr || (buffer == nullptr && len > 0)) return STATUS_UNEXPECTED_NULL;
  if (len > kMaxParcelBytes) return STATUS_NO_MEMORY;
  AParcel_reset(parcel);
  if (len > 0) parcel->data.assign(buffer, buffer + len);
  parcel->pos = 0;
  return STATUS_OK;
}

}  // extern "C"
