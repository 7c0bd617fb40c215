// Reads a parcel made of arbitrary bytes with an arbitrary sequence of typed reads and positions.
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Element {
  int32_t value1 = 0;
  std::vector<int8_t> value2;
  std::vector<std::string> names;

  binder_status_t writeToParcel(AParcel*) const { return STATUS_OK; }
  // The body framing the marshalling code uses: a size that counts itself, then the fields.
  binder_status_t readFromParcel(const AParcel* parcel) {
    int32_t start = AParcel_getDataPosition(parcel);
    int32_t size = 0;
    binder_status_t status = AParcel_readInt32(parcel, &size);
    if (status != STATUS_OK) return status;
    if (size < 4 || start > INT32_MAX - size) return STATUS_BAD_VALUE;
    if (AParcel_getDataPosition(parcel) - start < size) {
      if ((status = AParcel_readInt32(parcel, &value1)) != STATUS_OK) return status;
    }
    if (AParcel_getDataPosition(parcel) - start < size) {
      if ((status = ndk::AParcel_readVector(parcel, &value2)) != STATUS_OK) return status;
    }
    if (AParcel_getDataPosition(parcel) - start < size) {
      if ((status = ndk::AParcel_readVector(parcel, &names)) != STATUS_OK) return status;
    }
    AParcel_setDataPosition(parcel, start + size);
    return STATUS_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<uint8_t> ops = provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange(0, 32));
  std::vector<uint8_t> body = provider.ConsumeRemainingBytes<uint8_t>();
  ndk::ScopedAParcel parcel(AParcel_create());
  if (AParcel_unmarshal(parcel.get(), body.data(), body.size()) != STATUS_OK) return 0;
  const AParcel* p = parcel.get();
  for (uint8_t op : ops) {
    switch (op % 16) {
      case 0: {
        int32_t v;
        AParcel_readInt32(p, &v);
        break;
      }
      case 1: {
        int64_t v;
        AParcel_readInt64(p, &v);
        break;
      }
      case 2: {
        bool b;
        int8_t c;
        float f;
        AParcel_readBool(p, &b);
        AParcel_readByte(p, &c);
        AParcel_readFloat(p, &f);
        break;
      }
      case 3: {
        std::string s;
        ndk::AParcel_readString(p, &s);
        break;
      }
      case 4: {
        std::optional<std::string> s;
        ndk::AParcel_readString(p, &s);
        break;
      }
      case 5: {
        std::vector<int8_t> v;
        ndk::AParcel_readVector(p, &v);
        break;
      }
      case 6: {
        std::vector<std::string> v;
        ndk::AParcel_readVector(p, &v);
        break;
      }
      case 7: {
        std::vector<Element> v;
        ndk::AParcel_readVector(p, &v);
        break;
      }
      case 8: {
        Element e;
        ndk::AParcel_readParcelable(p, &e);
        break;
      }
      case 9: {
        ndk::ScopedAStatus status;
        AParcel_readStatusHeader(p, status.getR());
        break;
      }
      case 10: {
        ndk::SpAIBinder binder;
        ndk::AParcel_readNullableStrongBinder(p, &binder);
        break;
      }
      case 11: {
        std::vector<bool> v;
        ndk::AParcel_readVector(p, &v);
        break;
      }
      case 12: {
        std::vector<int32_t> a;
        std::vector<int64_t> b;
        std::vector<char16_t> c;
        ndk::AParcel_readVector(p, &a);
        ndk::AParcel_readVector(p, &b);
        ndk::AParcel_readVector(p, &c);
        break;
      }
      case 13: {
        std::optional<std::vector<uint8_t>> v;
        std::vector<uint8_t> w;
        ndk::AParcel_readVector(p, &v);
        ndk::AParcel_readVector(p, &w);
        break;
      }
      case 14:
        AParcel_setDataPosition(p, static_cast<int32_t>(op) * 4 - 100);
        break;
      default:
        AParcel_setDataPosition(p, 0);
        break;
    }
  }
  // A reply written after the reads must still be well formed.
  ndk::ScopedAParcel reply(AParcel_create());
  ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
  AParcel_writeStatusHeader(reply.get(), ok.get());
  AParcel_appendFrom(p, reply.get(), 0, AParcel_getDataSize(p));
  return 0;
}
