#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "pw_bytes/span.h"
#include "pw_rpc/channel.h"
#include "pw_rpc/internal/call.h"

namespace pw::rpc {

class Service;

namespace internal {

// Builds call objects from a call state; the call classes befriend it.
struct CallAccess {
  template <typename CallType>
  static CallType Make(std::shared_ptr<CallState>&& state) {
    return CallType(std::move(state));
  }
  static std::shared_ptr<CallState>& State(Call& call) { return call.state_; }
  // Released when the client call has ended and its final callback has returned.
  static sync::TimedThreadNotification& Ended(ClientCall& call) {
    return static_cast<Call&>(call).state_->ended;
  }
  template <typename CallType>
  static void Finish(CallType& call, PacketType type, Status status) PW_LOCKS_EXCLUDED(rpc_lock()) {
    static_cast<Call&>(call).CloseAndSendFinalPacket(type, {}, status, false).IgnoreError();
  }
};

// One method of a service: its id, its kind and how to run its handler.
class Method {
 public:
  // Runs the handler for a new call, without the rpc lock. The call is already registered.
  using Invoker = void (*)(Service& service, std::shared_ptr<CallState>&& call,
                           ConstByteSpan request);

  constexpr Method(uint32_t id, MethodType type, Invoker invoker)
      : id_(id), type_(type), invoker_(invoker) {}

  constexpr uint32_t id() const { return id_; }
  constexpr MethodType type() const { return type_; }

  void Invoke(Service& service, std::shared_ptr<CallState>&& call, ConstByteSpan request) const {
    invoker_(service, std::move(call), request);
  }

 private:
  uint32_t id_;
  MethodType type_;
  Invoker invoker_;
};

template <typename T>
struct MemberFunction;
template <typename C, typename R, typename... Args>
struct MemberFunction<R (C::*)(Args...)> {
  using Class = C;
};

// The service class a handler member function belongs to.
template <auto kMethod>
using ServiceOf = typename MemberFunction<decltype(kMethod)>::Class;

}  // namespace internal
}  // namespace pw::rpc
