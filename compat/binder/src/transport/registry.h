// The registry below the root: the folder of endpoints, the folder of service links, the services
// this process published (looked up by the peers that connect to their links), and the files this
// process made, removed as it exits.
// Any thread publishes or looks up; the tables are under their mutexes. Files are removed by the
// exit handler, on the thread that ends the program.
#pragma once

#include <android/binder_status.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "pw_sync/mutex.h"
#include "pw_toolchain/no_destructor.h"

namespace binder_internal {

inline constexpr char kBinderDir[] = "/dev/socket/binder";
inline constexpr char kProcDir[] = "/dev/socket/binder/proc";
inline constexpr char kServicesDir[] = "/dev/socket/binder/services";

// Makes the registry's folders below the current root (a registering process's; none is
// world-writable).
bool MakeDirs();
// Endpoints whose process is gone, and the service links that only they still held.
void SweepStale();
// 16 random hex digits, for names nobody else picks.
std::string RandomHex();
// The file name of an instance in the services folder.
std::string ServiceFileName(const std::string& instance);

// The answer to a peer's look-up of a service by name: a parcel holding the service.
binder_status_t AnswerLookup(const std::vector<uint8_t>& request, std::unique_ptr<AParcel>* found);

class ServiceRegistry {
 public:
  static ServiceRegistry& Get();

  binder_exception_t Publish(AIBinder* node, const std::string& instance)
      PW_LOCKS_EXCLUDED(mutex_, files_mutex_);
  // A new strong reference to the service this process published under the name, or null.
  AIBinder* Published(const std::string& instance) PW_LOCKS_EXCLUDED(mutex_);
  // A new endpoint of this process, in the current root's folder of endpoints.
  void AddEndpoint(const std::string& endpoint) PW_LOCKS_EXCLUDED(files_mutex_);
  // Removes the endpoints and service links this process made, as it exits.
  void RemoveOwnFiles() PW_LOCKS_EXCLUDED(files_mutex_);

 private:
  friend class pw::NoDestructor<ServiceRegistry>;
  ServiceRegistry() = default;

  // Files of this process below a root.
  struct OwnFiles {
    std::string endpoint;                    // the endpoint's path
    std::vector<std::string> service_links;  // services it published
  };

  pw::sync::Mutex mutex_;
  std::map<std::string, AIBinder*> services_ PW_GUARDED_BY(mutex_);  // strong references
  pw::sync::Mutex files_mutex_;
  std::vector<OwnFiles> files_ PW_GUARDED_BY(files_mutex_);
  pid_t files_pid_ PW_GUARDED_BY(files_mutex_) = 0;  // a forked child leaves them to its parent
};

}  // namespace binder_internal
