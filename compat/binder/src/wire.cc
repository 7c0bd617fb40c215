#include "wire.h"

#include <cstring>

namespace binder_wire {
namespace {

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  template <typename T>
  void Put(T value) {
    size_t at = out_->size();
    out_->resize(at + sizeof(T));
    std::memcpy(out_->data() + at, &value, sizeof(T));
  }
  void PutBytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_->insert(out_->end(), bytes, bytes + size);
  }
  void PutString(const std::string& value) {
    Put<uint16_t>(static_cast<uint16_t>(value.size()));
    PutBytes(value.data(), value.size());
  }

 private:
  std::vector<uint8_t>* out_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  bool Get(T* value) {
    if (sizeof(T) > size_ - pos_) return false;
    std::memcpy(value, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool GetBytes(size_t size, const uint8_t** bytes) {
    if (size > size_ - pos_) return false;
    *bytes = data_ + pos_;
    pos_ += size;
    return true;
  }
  bool GetEndpoint(std::string* value) {
    uint16_t size = 0;
    const uint8_t* bytes = nullptr;
    if (!Get(&size) || size > kMaxEndpointBytes || !GetBytes(size, &bytes)) return false;
    value->assign(reinterpret_cast<const char*>(bytes), size);
    return ValidEndpoint(*value);
  }
  size_t left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void PutParcel(Writer& w, const Parcel& parcel) {
  w.Put<uint32_t>(static_cast<uint32_t>(parcel.data.size()));
  w.PutBytes(parcel.data.data(), parcel.data.size());
  w.Put<uint32_t>(static_cast<uint32_t>(parcel.objects.size()));
  for (const Object& object : parcel.objects) {
    w.Put<uint32_t>(object.offset);
    w.Put<uint32_t>(static_cast<uint32_t>(object.kind));
    w.Put<uint64_t>(object.id);
    w.Put<int32_t>(object.stability);
    if (object.kind == ObjectKind::kThirdParty) w.PutString(object.endpoint);
  }
}

bool GetParcel(Reader& r, Parcel* parcel) {
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  if (!r.Get(&size) || size > kMaxParcelBytes || !r.GetBytes(size, &data)) return false;
  parcel->data.assign(data, data + size);
  uint32_t count = 0;
  if (!r.Get(&count) || count > size / kObjectBytes) return false;
  parcel->objects.resize(count);
  uint64_t next_free = 0;
  for (Object& object : parcel->objects) {
    uint32_t kind = 0;
    if (!r.Get(&object.offset) || !r.Get(&kind) || !r.Get(&object.id) ||
        !r.Get(&object.stability)) {
      return false;
    }
    if (object.offset < next_free || uint64_t{object.offset} + kObjectBytes > size) return false;
    next_free = uint64_t{object.offset} + kObjectBytes;
    if (kind < 1 || kind > 3) return false;
    object.kind = static_cast<ObjectKind>(kind);
    if (object.kind == ObjectKind::kThirdParty && !r.GetEndpoint(&object.endpoint)) return false;
  }
  return true;
}

}  // namespace

bool ValidEndpoint(std::string_view name, pid_t* pid) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot > 10 || name.size() != dot + 17) {
    return false;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  if (value == 0 || value > 0x7fffffff) return false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (pid != nullptr) *pid = static_cast<pid_t>(value);
  return true;
}

std::optional<uint32_t> DecodeHeader(const uint8_t* header, Type* type) {
  uint32_t magic = 0, raw_type = 0, size = 0;
  std::memcpy(&magic, header, 4);
  std::memcpy(&raw_type, header + 4, 4);
  std::memcpy(&size, header + 8, 4);
  if (magic != kMagic || raw_type < 1 || raw_type > 6 || size > kMaxBodyBytes) return std::nullopt;
  *type = static_cast<Type>(raw_type);
  return size;
}

std::optional<Message> DecodeBody(Type type, const uint8_t* body, size_t size) {
  Reader r(body, size);
  Message m;
  m.type = type;
  bool ok = true;
  switch (type) {
    case Type::kHello:
    case Type::kChannel:
      ok = r.GetEndpoint(&m.endpoint);
      break;
    case Type::kTransaction: {
      uint32_t chain = 0;
      ok = r.Get(&m.transaction_id) && r.Get(&m.object) && r.Get(&m.code) && r.Get(&m.flags) &&
           r.Get(&m.route_thread) && r.Get(&chain) && chain <= kMaxChain;
      if (ok) m.chain.resize(chain);
      for (size_t i = 0; ok && i < m.chain.size(); ++i) {
        ok = r.GetEndpoint(&m.chain[i].endpoint) && r.Get(&m.chain[i].thread);
      }
      ok = ok && GetParcel(r, &m.parcel);
      break;
    }
    case Type::kReply:
      ok = r.Get(&m.transaction_id) && r.Get(&m.status);
      if (ok && m.status == 0) ok = GetParcel(r, &m.parcel);
      break;
    case Type::kRelease:
      ok = r.Get(&m.object) && r.Get(&m.count) && m.count > 0;
      break;
    case Type::kBye:
      break;
  }
  if (!ok || r.left() != 0) return std::nullopt;
  return m;
}

std::vector<uint8_t> Encode(const Message& m) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + 64 + m.parcel.data.size() + m.parcel.objects.size() * 24);
  Writer w(&out);
  w.Put<uint32_t>(kMagic);
  w.Put<uint32_t>(static_cast<uint32_t>(m.type));
  w.Put<uint32_t>(0);  // the size, filled in below
  switch (m.type) {
    case Type::kHello:
    case Type::kChannel:
      w.PutString(m.endpoint);
      break;
    case Type::kTransaction:
      w.Put(m.transaction_id);
      w.Put(m.object);
      w.Put(m.code);
      w.Put(m.flags);
      w.Put(m.route_thread);
      w.Put<uint32_t>(static_cast<uint32_t>(m.chain.size()));
      for (const ChainEntry& entry : m.chain) {
        w.PutString(entry.endpoint);
        w.Put(entry.thread);
      }
      PutParcel(w, m.parcel);
      break;
    case Type::kReply:
      w.Put(m.transaction_id);
      w.Put(m.status);
      if (m.status == 0) PutParcel(w, m.parcel);
      break;
    case Type::kRelease:
      w.Put(m.object);
      w.Put(m.count);
      break;
    case Type::kBye:
      break;
  }
  uint32_t size = static_cast<uint32_t>(out.size() - kHeaderBytes);
  std::memcpy(out.data() + 8, &size, 4);
  return out;
}

}  // namespace binder_wire
