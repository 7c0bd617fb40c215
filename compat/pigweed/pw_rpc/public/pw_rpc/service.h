#pragma once

#include <array>
#include <cstdint>

#include "pw_rpc/internal/method.h"
#include "pw_span/span.h"

namespace pw::rpc {

// A service: an id (the 65599 hash of "package.Service") and a table of methods. A service class
// derives from Service and hands its method table to the constructor:
//
//   class Echo : public pw::rpc::Service {
//    public:
//     Echo() : Service(0x14fbd052, kMethods) {}
//     void Say(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
//    private:
//     static constexpr std::array kMethods = {
//         pw::rpc::internal::RawMethod::AsynchronousUnary<&Echo::Say>(0x8b470ee9)};
//   };
class Service {
 public:
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  virtual ~Service() = default;

  constexpr uint32_t id() const { return id_; }

  const internal::Method* FindMethod(uint32_t method_id) const {
    for (const internal::Method& method : methods_) {
      if (method.id() == method_id) {
        return &method;
      }
    }
    return nullptr;
  }

 protected:
  template <size_t kMethodCount>
  constexpr Service(uint32_t id, const std::array<internal::Method, kMethodCount>& methods)
      : id_(id), methods_(methods) {}
  constexpr Service(uint32_t id, span<const internal::Method> methods)
      : id_(id), methods_(methods) {}

 private:
  uint32_t id_;
  span<const internal::Method> methods_;
};

}  // namespace pw::rpc
