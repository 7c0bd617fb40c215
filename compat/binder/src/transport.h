// Binder calls between real processes on this host, over Unix stream sockets.
//
// Every process that takes part has an endpoint: a listening socket
// "/dev/socket/binder/proc/<pid>.<nonce>" (below the root), mode 0660, so only its user and group
// can connect. A registered service is a hard link to the endpoint of the process that registered
// it, "/dev/socket/binder/services/<instance>" with '/' written as '@'; a lookup connects to the
// link and asks the process for the object by name. Each connection carries calls both ways;
// objects travel as ids that the owner hands out per peer and counts, and a peer's identity is what
// the kernel says of the socket (SO_PEERCRED). A connection that ends without a goodbye is the
// death of the process at the other end. Two-way calls go on channels: connections of one calling
// thread, on which that thread reads its own replies and the calls that come back to it.
//
// The functions below are what the rest of the library calls; their parts, one role to a file,
// are in transport/.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal.h"

namespace binder_internal {

// Proxies of objects in other real processes.
binder_status_t RemoteTransact(AIBinder* proxy, transaction_code_t code,
                               std::unique_ptr<AParcel> data, std::unique_ptr<AParcel>* reply,
                               binder_flags_t flags);
bool RemoteAlive(const AIBinder* proxy);
binder_status_t RemotePing(AIBinder* proxy);
// The remote object's interface descriptor, asked of its owner once and kept.
bool RemoteDescriptor(AIBinder* proxy, std::string* descriptor);
int32_t RemoteStability(const AIBinder* proxy);
// The proxy's last strong reference went.
void ReleaseRemoteProxy(AIBinder* proxy);

// The registry below the root.
binder_exception_t PublishService(AIBinder* node, const std::string& instance);
// The service as this process sees it (a new strong reference), or null when it is not
// registered, its process is gone or this process may not connect to it. *why, when given, tells
// the last apart (STATUS_PERMISSION_DENIED) from the others (STATUS_NAME_NOT_FOUND).
AIBinder* LookupService(const std::string& instance, binder_status_t* why = nullptr);
// An inotify descriptor that wakes when a registration appears, or -1.
int WatchServices();

// How long a peer may stall in the middle of a message before it is dropped.
void SetStallTimeout(std::chrono::milliseconds timeout);

}  // namespace binder_internal
