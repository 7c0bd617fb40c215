/*
 * Converts between pw::Status and binder statuses, and brings up the daemon's binder service. Each
 * conversion scans its table in order and takes the first entry that matches; a status that
 * matches nothing becomes UNKNOWN. StartAndRegister sizes and starts the binder thread pool before
 * it adds the service. It works through the BinderRegistry interface, whose BinderRegistryImpl
 * forwards to the ABinderProcess and AServiceManager calls. GetBinderRegistry returns one
 * process-wide instance that is never destroyed.
 */
#include "corvane_platform/corvane_service.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <string>

#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform {

ndk::ScopedAStatus ConvertPwStatus(pw::Status status) {
  for (const PwToBinderStatus& entry : kPwToBinderStatus) {
    // The first matching entry wins and is logged at that entry's own severity.
    if (entry.pw_code == status.code()) {
      LOG(entry.severity) << entry.log;
      return ndk::ScopedAStatus::fromStatus(entry.binder_status);
    }
  }
  // A code missing from the table is logged with its full status text.
  LOG(ERROR) << kUnknownErrorLog << status.str();
  return ndk::ScopedAStatus::fromStatus(STATUS_UNKNOWN_ERROR);
}

pw::Status ToPwStatus(const ndk::ScopedAStatus& status) {
  // Only the binder transaction status is compared against the table.
  const binder_status_t binder_status = AStatus_getStatus(status.get());
  for (const BinderToPwStatus& entry : kBinderToPwStatus) {
    if (entry.binder_status == binder_status) return pw::Status(entry.pw_code);
  }
  return pw::Status::Unknown();
}

namespace internal {

void LogCaller(const char* prefix) {
  pw::Result<corvane_platform_core::CallerId> caller = corvane_platform_core::GetCallerIdByBinder();
  // If the caller cannot be identified, nothing is logged.
  if (caller.ok()) LOG(INFO) << prefix << caller->ToString();
}

void StartAndRegister(BnCorvanePlatform& service, BinderRegistry& registry) {
  LOG(INFO) << "Starting and creating threadpool of size: " << kCorvaneBinderThreadPoolSize;
  // The maximum count has to be set before the pool starts.
  registry.SetThreadPoolMaxCount(static_cast<int>(kCorvaneBinderThreadPoolSize));
  registry.StartThreadPool();
  const binder_exception_t exception =
      registry.AddService(service.asBinder().get(), kCorvaneServiceInstance);
  // The exception code is wrapped only to get its description; a failed registration is logged but
  // not returned.
  const ndk::ScopedAStatus status = ndk::ScopedAStatus::fromExceptionCode(exception);
  if (status.isOk()) {
    LOG(INFO) << "Successfully registered instance for the corvane_platform.";
  } else {
    LOG(ERROR) << "Unable to register an instance of corvane_platform with error code: "
               << status.getDescription();
  }
}

}  // namespace internal

binder_exception_t BinderRegistryImpl::AddService(AIBinder* binder, std::string_view instance) {
  // The copy guarantees the NUL terminator that a string_view does not promise.
  const std::string name(instance);
  return AServiceManager_addService(binder, name.c_str());
}

void BinderRegistryImpl::SetThreadPoolMaxCount(int count) {
  ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(count));
}

void BinderRegistryImpl::StartThreadPool() { ABinderProcess_startThreadPool(); }

void BinderRegistryImpl::JoinThreadPool() { ABinderProcess_joinThreadPool(); }

BinderRegistry& GetBinderRegistry() {
  static pw::NoDestructor<BinderRegistryImpl> registry;
  return *registry;
}

}  // namespace norrel_modem::corvane_platform
