#pragma once

#include <android-base/logging.h>
#include <android/binder_auto_utils.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aidl/com/olvane/norrel/corvane_platform/BnCorvanePlatform.h"
#include "corvane_platform/aidl/aidl_proto_conversion_utils.h"
#include "corvane_platform/aidl/corvane_service_callback_manager.h"
#include "corvane_platform/core/caller_logger.h"
#include "pw_status/status.h"

// The daemon's binder service object, the conversions between its statuses and binder statuses,
// and its registration.
namespace norrel_modem::corvane_platform {

using ::aidl::com::olvane::norrel::corvane_platform::BnCorvanePlatform;

inline constexpr char kCorvaneServiceInstance[] =
    "com.olvane.norrel.corvane_platform.ICorvanePlatform/default";
inline constexpr uint32_t kCorvaneBinderThreadPoolSize = 1;

// How a request's pw status reaches the client, and the line logged for it.
struct PwToBinderStatus {
  pw::Status::Code pw_code;
  binder_status_t binder_status;
  android::base::LogSeverity severity;
  const char* log;
};
inline constexpr PwToBinderStatus kPwToBinderStatus[] = {
    {PW_STATUS_OK, STATUS_OK, android::base::DEBUG, "Successfully processed request."},
    {PW_STATUS_DEADLINE_EXCEEDED, STATUS_TIMED_OUT, android::base::WARNING,
     "Timed out waiting for a response."},
    {PW_STATUS_NOT_FOUND, STATUS_BAD_VALUE, android::base::ERROR,
     "Could not find the corresponding version handler."},
    {PW_STATUS_DATA_LOSS, STATUS_BAD_VALUE, android::base::ERROR,
     "Could not decode the provided request."},
};
// Any other status: STATUS_UNKNOWN_ERROR and this line followed by the status name.
inline constexpr char kUnknownErrorLog[] = "Unknown error occurred. Status: ";

// How a binder status is reported as a pw status; any other is UNKNOWN.
struct BinderToPwStatus {
  binder_status_t binder_status;
  pw::Status::Code pw_code;
};
inline constexpr BinderToPwStatus kBinderToPwStatus[] = {
    {STATUS_OK, PW_STATUS_OK},
    {STATUS_TIMED_OUT, PW_STATUS_DEADLINE_EXCEEDED},
    {STATUS_BAD_INDEX, PW_STATUS_OUT_OF_RANGE},
    {STATUS_NOT_ENOUGH_DATA, PW_STATUS_OUT_OF_RANGE},
    {STATUS_UNKNOWN_TRANSACTION, PW_STATUS_FAILED_PRECONDITION},
    {STATUS_NO_INIT, PW_STATUS_FAILED_PRECONDITION},
    {STATUS_UNEXPECTED_NULL, PW_STATUS_FAILED_PRECONDITION},
    {STATUS_INVALID_OPERATION, PW_STATUS_UNIMPLEMENTED},
    {STATUS_DEAD_OBJECT, PW_STATUS_UNAVAILABLE},
    {STATUS_WOULD_BLOCK, PW_STATUS_UNAVAILABLE},
    {STATUS_BAD_VALUE, PW_STATUS_INVALID_ARGUMENT},
    {STATUS_BAD_TYPE, PW_STATUS_INVALID_ARGUMENT},
    {STATUS_ALREADY_EXISTS, PW_STATUS_ALREADY_EXISTS},
    {STATUS_NO_MEMORY, PW_STATUS_RESOURCE_EXHAUSTED},
    {STATUS_NAME_NOT_FOUND, PW_STATUS_NOT_FOUND},
    {STATUS_PERMISSION_DENIED, PW_STATUS_PERMISSION_DENIED},
    {STATUS_FDS_NOT_ALLOWED, PW_STATUS_PERMISSION_DENIED},
    {STATUS_FAILED_TRANSACTION, PW_STATUS_INTERNAL},
};

// The binder status of a request's result, with its log line.
ndk::ScopedAStatus ConvertPwStatus(pw::Status status);
pw::Status ToPwStatus(const ndk::ScopedAStatus& status);

namespace internal {
// Logs the caller of the current transaction, when it can be told.
void LogCaller(const char* prefix);
}  // namespace internal

// The service object over a route table of N routes and the client callback manager, neither
// owned. It keeps no state of its own and takes no lock.
template <size_t N>
class CorvaneService : public BnCorvanePlatform {
 public:
  CorvaneService(MessageRouter<int, N>* router, CorvaneServiceCallbackManager* callback_manager)
      : router_(router), callback_manager_(callback_manager) {}

  ndk::ScopedAStatus sendSyncRequest(const std::vector<uint8_t>& request,
                                     std::vector<uint8_t>* response) override {
    internal::LogCaller("Caller of AIDL syncRequest: ");
    return ConvertStatus(ProcessRequest(request, response, *router_));
  }

  ndk::ScopedAStatus sendAsyncRequest(const std::vector<uint8_t>& request) override {
    internal::LogCaller("Caller of AIDL asyncRequest: ");
    return ConvertStatus(ProcessRequest(request, nullptr, *router_));
  }

  ndk::ScopedAStatus setResponseCallback(const std::shared_ptr<ICorvaneCallback>& callback,
                                         int32_t channel_id) override {
    if (callback == nullptr) return ndk::ScopedAStatus::fromStatus(STATUS_BAD_VALUE);
    return callback_manager_->RegisterCallback(callback, channel_id);
  }

  ndk::ScopedAStatus removeResponseCallback(
      const std::shared_ptr<ICorvaneCallback>& callback) override {
    if (callback == nullptr) return ndk::ScopedAStatus::fromStatus(STATUS_BAD_VALUE);
    callback_manager_->DeregisterCallback(*callback);
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus ConvertStatus(pw::Status status) const { return ConvertPwStatus(status); }

 private:
  MessageRouter<int, N>* router_;
  CorvaneServiceCallbackManager* callback_manager_;
};

// The binder library's registry and thread pool, behind an interface so start-up can be tested.
class BinderRegistry {
 public:
  virtual ~BinderRegistry() = default;
  // The binder exception code of the registration.
  virtual binder_exception_t AddService(AIBinder* binder, std::string_view instance) = 0;
  virtual void SetThreadPoolMaxCount(int count) = 0;
  virtual void StartThreadPool() = 0;
  virtual void JoinThreadPool() = 0;
};

class BinderRegistryImpl : public BinderRegistry {
 public:
  binder_exception_t AddService(AIBinder* binder, std::string_view instance) override;
  void SetThreadPoolMaxCount(int count) override;
  void StartThreadPool() override;
  void JoinThreadPool() override;
};

BinderRegistry& GetBinderRegistry();

namespace internal {
// Starts the pool and registers the service; a failed registration is logged only.
void StartAndRegister(BnCorvanePlatform& service, BinderRegistry& registry);
}  // namespace internal

// Makes the service over the route table and the callback manager, starts the binder thread pool
// and registers the service. Returns the service, which the service manager keeps alive.
template <size_t N>
std::shared_ptr<CorvaneService<N>> StartCorvaneService(
    MessageRouter<int, N>* router, CorvaneServiceCallbackManager* callback_manager,
    BinderRegistry& registry = GetBinderRegistry()) {
  LOG(INFO) << "About to start creating corvane_platform instance.";
  auto service = ndk::SharedRefBase::make<CorvaneService<N>>(router, callback_manager);
  internal::StartAndRegister(*service, registry);
  return service;
}

}  // namespace norrel_modem::corvane_platform
