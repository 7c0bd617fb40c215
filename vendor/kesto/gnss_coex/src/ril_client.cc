// The RIL client library, loaded at run time, and the synchronous sender on top of it.
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "corvane_platform/kesto/gnss_coex.h"
#include "pw_toolchain/no_destructor.h"

// Every line of the library helper goes to the radio buffer under the library's tag.
#define RIL_LOG(severity)                                                          \
  ::android::base::LogMessage(__FILE__, __LINE__, ::android::base::RADIO,          \
                              ::android::base::severity, "libkestoril-client", -1) \
      .stream()

namespace norrel_modem::kesto {
namespace {

using android::base::StringPrintf;

constexpr char kClass[] = "RilClientHelperDLImpl";
constexpr unsigned int kDefaultHint = 255;
constexpr int kRilFailure = 1;

std::string Where(const char* operation) { return StringPrintf("%s::%s", kClass, operation); }

// The sender that receives the library's answers. The library calls a plain function, so the
// receiver is found here; the lock keeps it alive while an answer is being delivered.
pw::sync::Mutex receiver_mutex;
RilRequestHelper* receiver PW_GUARDED_BY(receiver_mutex) = nullptr;

}  // namespace

// ---- Library helper -----------------------------------------------------------------------------

RilClientHelper* RilClientHelper::GetInstance() {
  // Thread-safe static initialisation: concurrent first calls build and initialise it once.
  static RilClientHelper* const instance = [] {
    RIL_LOG(INFO) << StringPrintf("%s::%s create instance", "RilClientHelper", "GetInstance");
    static pw::NoDestructor<RilClientHelperDLImpl> helper;
    helper->Init();  // a failure leaves a helper whose operations all fail
    return helper.get();
  }();
  return instance;
}

RilClientHelperDLImpl::RilClientHelperDLImpl(std::string library) : library_(std::move(library)) {}

bool RilClientHelperDLImpl::Init() {
  RIL_LOG(INFO) << Where("Init");
  library_handle_ = dlopen(library_.c_str(), RTLD_NOW);
  if (library_handle_ == nullptr) {
    RIL_LOG(ERROR) << Where("Init") << " error: dlopen failure";
    const char* why = dlerror();
    RIL_LOG(DEBUG) << (why != nullptr ? why : "");
    return false;
  }
  struct Symbol {
    const char* name;
    void** slot;
  };
  const Symbol symbols[] = {
      {"RILC_Open", reinterpret_cast<void**>(&open_)},
      {"RILC_OpenV2", reinterpret_cast<void**>(&open_v2_)},
      {"RILC_Close", reinterpret_cast<void**>(&close_)},
      {"RILC_Reconnect", reinterpret_cast<void**>(&reconnect_)},
      {"RILC_RegisterUnsolicitedHandler", reinterpret_cast<void**>(&register_unsolicited_)},
      {"RILC_Send", reinterpret_cast<void**>(&send_)},
      {"RILC_SetIndicationFilter", reinterpret_cast<void**>(&set_indication_filter_)},
  };
  for (const Symbol& symbol : symbols) {
    *symbol.slot = dlsym(library_handle_, symbol.name);
    if (*symbol.slot == nullptr) {
      RIL_LOG(ERROR) << Where("Init") << " error: dlsym failure(" << symbol.name << ")";
      Release();
      return false;
    }
  }
  return true;
}

void RilClientHelperDLImpl::Release() {
  RIL_LOG(INFO) << Where("Release");
  // The library stays loaded: a thread of it may still be running.
  library_handle_ = nullptr;
  open_ = nullptr;
  open_v2_ = nullptr;
  close_ = nullptr;
  reconnect_ = nullptr;
  register_unsolicited_ = nullptr;
  send_ = nullptr;
  set_indication_filter_ = nullptr;
}

void* RilClientHelperDLImpl::Open() {
  RIL_LOG(INFO) << Where("Open");
  if (library_handle_ == nullptr || open_ == nullptr) return nullptr;
  client_handle_ = open_();
  return client_handle_;
}

void* RilClientHelperDLImpl::Open(const char* name) {
  RIL_LOG(INFO) << Where("Open");
  if (library_handle_ == nullptr || open_v2_ == nullptr) return nullptr;
  client_handle_ = open_v2_(name);
  return client_handle_;
}

int RilClientHelperDLImpl::Close(void* handle) {
  RIL_LOG(INFO) << Where("Close");
  if (library_handle_ == nullptr || close_ == nullptr) return kRilFailure;
  return close_(handle);
}

int RilClientHelperDLImpl::Reconnect(void* handle) {
  RIL_LOG(INFO) << Where("Reconnect");
  if (library_handle_ == nullptr || reconnect_ == nullptr) return kRilFailure;
  return reconnect_(handle);
}

int RilClientHelperDLImpl::Send(void* handle, unsigned int request, void* data,
                                unsigned long length, RilClientResponseCallback callback) {
  return Send(handle, request, data, length, callback, kDefaultHint);
}

int RilClientHelperDLImpl::Send(void* handle, unsigned int request, void* data,
                                unsigned long length, RilClientResponseCallback callback,
                                unsigned int hint) {
  RIL_LOG(INFO) << Where("Send");
  if (library_handle_ == nullptr || send_ == nullptr) return kRilFailure;
  return send_(handle, request, data, length, callback, hint);
}

int RilClientHelperDLImpl::RegisterUnsolicitedResponseHandler(
    void* handle, RilClientUnsolicitedCallback callback) {
  RIL_LOG(INFO) << Where("RegisterUnsolicitedResponseHandler");
  if (library_handle_ == nullptr || register_unsolicited_ == nullptr) return kRilFailure;
  return register_unsolicited_(handle, callback);
}

int RilClientHelperDLImpl::SetIndicationFilter(void* handle, int* filter, unsigned long size) {
  RIL_LOG(INFO) << Where("SetIndicationFilter");
  RIL_LOG(ERROR) << StringPrintf("%s::%s filter=%p size=%zu", kClass, "SetIndicationFilter",
                                 static_cast<void*>(filter), static_cast<size_t>(size));
  if (library_handle_ == nullptr || set_indication_filter_ == nullptr) return kRilFailure;
  return set_indication_filter_(handle, filter, size);
}

// ---- Synchronous sender -------------------------------------------------------------------------

RilRequestHelper::RilRequestHelper(RilClientHelper* client, void* handle,
                                   RilRequestHelperOptions options)
    : client_(client), handle_(handle), options_(options) {
  std::lock_guard lock(receiver_mutex);
  receiver = this;
}

RilRequestHelper::~RilRequestHelper() {
  std::lock_guard lock(receiver_mutex);
  if (receiver == this) receiver = nullptr;
}

RilRequestHelper* RilRequestHelper::GetInstance(const RilRequestHelperOptions& options) {
  static pw::sync::Mutex mutex;
  static RilRequestHelper* instance = nullptr;
  // Under a lock: two threads asking first build one sender; a failed attempt keeps nothing, so
  // the next call tries again.
  std::lock_guard lock(mutex);
  if (instance != nullptr) return instance;
  RilClientHelper* client = RilClientHelper::GetInstance();
  if (client == nullptr) return nullptr;
  void* handle = client->Open();
  if (handle == nullptr) return nullptr;
  // Reached once only: every later call returns above.
  static pw::NoDestructor<RilRequestHelper> held(client, handle, options);
  instance = held.get();
  return instance;
}

void RilRequestHelper::Response(unsigned int request, int status, void*, unsigned long,
                                unsigned int hint) {
  std::lock_guard lock(receiver_mutex);
  if (receiver != nullptr) receiver->OnResponse(request, status, hint);
}

void RilRequestHelper::OnResponse(unsigned int request, int status, unsigned int hint) {
  {
    std::lock_guard lock(wait_mutex_);
    // Only the request id tells answers apart (the library's plain send always uses hint 255): a
    // late answer to an earlier send of the same request can complete this one, which changes
    // nothing but whether that send is retried.
    if (!waiting_ || done_ || request != expected_request_) {
      LOG(WARNING) << "Dropped a RIL response to request " << request << " (hint " << hint << ")";
      return;
    }
    result_ = status;
    done_ = true;
  }
  answered_.notify_all();
}

int RilRequestHelper::SendOnce(unsigned int request, void* data, unsigned long length) {
  {
    std::lock_guard lock(wait_mutex_);
    done_ = false;
    waiting_ = true;
    expected_request_ = request;
  }
  // Not under the wait lock: the library may answer from inside its send.
  const int sent = client_->Send(handle_, request, data, length, &RilRequestHelper::Response);
  if (sent != 0) LOG(ERROR) << "RIL send of request " << request << " failed: " << sent;
  std::unique_lock lock(wait_mutex_);
  const bool done =
      answered_.wait_for(lock, options_.response_wait,
                         [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(wait_mutex_) { return done_; });
  // Whatever comes now finds no waiting send and is dropped.
  waiting_ = false;
  return done ? result_ : kRilResultNoResponse;
}

int RilRequestHelper::Send(unsigned int request, void* data, unsigned long length,
                           int retry_seconds) {
  if (retry_seconds < 0) return kRilResultInvalidBudget;
  // One request at a time, retries included.
  std::lock_guard serial(send_mutex_);
  int remaining = retry_seconds;
  for (;;) {
    const int result = SendOnce(request, data, length);
    if (result != kRilResultRetry || (retry_seconds != 0 && remaining < 6)) return result;
    // A zero budget retries without limit, every 5 seconds.
    if (retry_seconds != 0) remaining -= 5;
    const int pause = retry_seconds != 0 ? std::min(remaining, 5) : 5;
    std::this_thread::sleep_for(options_.second * pause);
  }
}

}  // namespace norrel_modem::kesto
