// The other process of the cross-process binder tests. It takes CORVANE_ROOT from the test and
// reports on standard output, one line per event.
//   serve <instance> [stall-ms]  registers the peer service, then serves until killed
//   serve-one <instance>         the same on a pool of one thread, as the daemon serves
//   call <instance>              calls the service once: "echo <x> <s> <uid> <pid>", "refused"
//                                (this user may not reach it) or "not-registered"
//   callback <instance>          hands the service a callback object, then serves until killed
//   forward <instance>           calls the callback the service holds: "forwarded <calling pid>"
//   take <instance>              the same, with the service letting go of the callback
//                                (callback: "took <pid>" for each object handed on to it)
//   flood <instance> [stall-ms]  connects ("connected"), stops itself until continued, then sends
//                                64 one-way records of 64 KiB (seq 1 to 64), says "sent" and ends
//   relay <instance> <relay>     serves <relay>: any call to it asks the service to call its
//                                callback back nested, and answers with the thread id it got
//   drip <socket> <n> <ms>       opens n connections to the socket and sends on each the header of
//                                a hello some 4000 bytes long, then one byte of its body every ms
//                                milliseconds, never the last. Says "held <g> closed <c>" once
//                                each connection has been greeted (g) or closed ungreeted (c), and
//                                when all are closed, or after 30 s, "done longest-ms <l> open
//                                <o>": l, the longest a greeted one lasted from its greeting
#include <android-base/unique_fd.h>
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <binder_sim/process.h>
#include <corvane/unix_socket_path.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer_service.h"
#include "wire.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void ServeForever() {
  ABinderProcess_joinThreadPool();
  for (;;) pause();
}

int Serve(const char* instance, bool one_thread) {
  if (one_thread) ABinderProcess_setThreadPoolMaxThreadCount(1);
  ABinderProcess_startThreadPool();
  ndk::SpAIBinder service(AIBinder_new(binder_peer::ServiceClass(), nullptr));
  binder_exception_t result = AServiceManager_addService(service.get(), instance);
  if (result != EX_NONE) {
    Say("add-failed " + std::to_string(result));
    return 1;
  }
  {
    binder_peer::State& state = binder_peer::GetState();
    std::lock_guard lock(state.mutex);
    state.on_callback_death = [] { Say("callback-died"); };
  }
  Say("ready");
  if (one_thread) {
    for (;;) pause();
  }
  ServeForever();
}

ndk::SpAIBinder GetService(const char* instance) {
  ndk::SpAIBinder service(AServiceManager_checkService(instance));
  if (service.get() == nullptr) return service;
  if (!AIBinder_associateClass(service.get(), binder_peer::ServiceClass())) return {};
  return service;
}

int CallOnce(const char* instance) {
  ndk::SpAIBinder service;
  const binder_status_t found = binder_sim::CheckService(instance, &service);
  if (found != STATUS_OK) {
    Say(found == STATUS_PERMISSION_DENIED ? "refused" : "not-registered");
    return 3;
  }
  if (!AIBinder_associateClass(service.get(), binder_peer::ServiceClass())) {
    Say("not-registered");
    return 3;
  }
  ndk::ScopedAParcel reply;
  binder_status_t status = binder_peer::Call(
      service.get(), binder_peer::kEcho,
      [](AParcel* in) {
        AParcel_writeInt32(in, 41);
        ndk::AParcel_writeString(in, std::string("from-peer"));
      },
      &reply);
  if (status != STATUS_OK) {
    Say("failed " + std::to_string(status));
    return 1;
  }
  int32_t x = 0, uid = 0, pid = 0;
  std::string s;
  AParcel_readInt32(reply.get(), &x);
  ndk::AParcel_readString(reply.get(), &s);
  AParcel_readInt32(reply.get(), &uid);
  AParcel_readInt32(reply.get(), &pid);
  Say("echo " + std::to_string(x) + " " + s + " " + std::to_string(uid) + " " +
      std::to_string(pid));
  return 0;
}

// More than the socket takes: most of the run waits in the connection's queue when main returns.
int Flood(const char* instance) {
  ndk::SpAIBinder service = GetService(instance);
  if (service.get() == nullptr) {
    Say("refused");
    return 3;
  }
  // The connection and the peer's greeting, before the test stops the service.
  if (binder_peer::Call(service.get(), binder_peer::kRecorded,
                        [](AParcel* in) { AParcel_writeInt32(in, 0); }) != STATUS_OK) {
    Say("failed");
    return 1;
  }
  Say("connected");
  raise(SIGSTOP);
  const std::vector<uint8_t> padding(64 * 1024, 0x5a);
  for (int32_t seq = 1; seq <= 64; ++seq) {
    binder_status_t status = binder_peer::Call(
        service.get(), binder_peer::kRecord,
        [&](AParcel* in) {
          AParcel_writeInt32(in, seq);
          ndk::AParcel_writeVector(in, padding);
        },
        nullptr, FLAG_ONEWAY);
    if (status != STATUS_OK) {
      Say("failed " + std::to_string(status));
      return 1;
    }
  }
  Say("sent");
  return 0;
}

int Callback(const char* instance) {
  ABinderProcess_startThreadPool();
  ndk::SpAIBinder service = GetService(instance);
  if (service.get() == nullptr) {
    Say("refused");
    return 3;
  }
  ndk::SpAIBinder callback(AIBinder_new(binder_peer::CallbackClass(), nullptr));
  binder_status_t status =
      binder_peer::Call(service.get(), binder_peer::kSetCallback,
                        [&](AParcel* in) { AParcel_writeStrongBinder(in, callback.get()); });
  if (status != STATUS_OK) {
    Say("failed " + std::to_string(status));
    return 1;
  }
  // Each object another process hands on to the callback, as the pid it saw calling it.
  std::thread([] {
    binder_peer::State& state = binder_peer::GetState();
    for (size_t said = 0;; ++said) {
      int32_t pid = 0;
      state.WaitFor(
          [&]() PW_EXCLUSIVE_LOCKS_REQUIRED(state.mutex) { return state.handed_on.size() > said; },
          std::chrono::hours(24));
      {
        std::lock_guard lock(state.mutex);
        pid = state.handed_on[said];
      }
      Say("took " + std::to_string(pid));
    }
  }).detach();
  Say("ready");
  ServeForever();
}

int Forward(const char* instance, transaction_code_t get_code) {
  ndk::SpAIBinder service = GetService(instance);
  if (service.get() == nullptr) {
    Say("refused");
    return 3;
  }
  ndk::ScopedAParcel reply;
  binder_status_t status = binder_peer::Call(service.get(), get_code, nullptr, &reply);
  ndk::SpAIBinder callback;
  if (status == STATUS_OK) status = ndk::AParcel_readRequiredStrongBinder(reply.get(), &callback);
  if (status == STATUS_OK &&
      !AIBinder_associateClass(callback.get(), binder_peer::CallbackClass())) {
    status = STATUS_BAD_TYPE;
  }
  ndk::ScopedAParcel answer;
  if (status == STATUS_OK) {
    status = binder_peer::Call(callback.get(), binder_peer::kCallbackCaller, nullptr, &answer);
  }
  if (status != STATUS_OK) {
    Say("failed " + std::to_string(status));
    return 1;
  }
  int32_t pid = 0;
  AParcel_readInt32(answer.get(), &pid);
  Say("forwarded " + std::to_string(pid));
  return 0;
}

int Relay(const char* instance, const char* relay) {
  ABinderProcess_startThreadPool();
  binder_peer::RelayTarget() = GetService(instance);
  if (binder_peer::RelayTarget().get() == nullptr) {
    Say("refused");
    return 3;
  }
  ndk::SpAIBinder object(AIBinder_new(binder_peer::RelayClass(), nullptr));
  if (AServiceManager_addService(object.get(), relay) != EX_NONE) return 1;
  Say("ready");
  ServeForever();
}

int Drip(const char* socket_path, int count, std::chrono::milliseconds period) {
  using Clock = std::chrono::steady_clock;
  struct Greeter {
    android::base::unique_fd fd;
    size_t sent = 0;
    std::optional<Clock::time_point> greeted;
    std::optional<Clock::time_point> closed;
  };
  binder_wire::Message hello;
  hello.type = binder_wire::Type::kHello;
  hello.endpoint = std::string(4000, 'a');
  const std::vector<uint8_t> frame = binder_wire::Encode(hello);
  std::vector<Greeter> greeters(static_cast<size_t>(count));
  for (Greeter& greeter : greeters) {
    greeter.fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (corvane::UnixSocketPath(socket_path).Connect(greeter.fd.get()) != 0) {
      Say("unreachable");
      return 1;
    }
    // One closed at once may be closed before this: its end is read below.
    (void)send(greeter.fd.get(), frame.data(), binder_wire::kHeaderBytes, MSG_NOSIGNAL);
    greeter.sent = binder_wire::kHeaderBytes;
  }
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
  Clock::time_point next_drip = Clock::now() + period;
  bool said_held = false;
  auto open = [&] {
    return std::count_if(greeters.begin(), greeters.end(),
                         [](const Greeter& greeter) { return !greeter.closed; });
  };
  while (open() > 0 && Clock::now() < give_up) {
    std::vector<pollfd> fds;
    std::vector<Greeter*> polled;
    for (Greeter& greeter : greeters) {
      if (greeter.closed) continue;
      fds.push_back({greeter.fd.get(), POLLIN, 0});
      polled.push_back(&greeter);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_drip - Clock::now());
    poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count())));
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char chunk[512];
      const ssize_t n = recv(fds[i].fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n > 0 && !polled[i]->greeted) polled[i]->greeted = Clock::now();
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) polled[i]->closed = Clock::now();
    }
    if (!said_held && std::all_of(greeters.begin(), greeters.end(), [](const Greeter& greeter) {
          return greeter.greeted || greeter.closed;
        })) {
      const auto held = std::count_if(greeters.begin(), greeters.end(),
                                      [](const Greeter& greeter) { return !greeter.closed; });
      Say("held " + std::to_string(held) + " closed " + std::to_string(count - held));
      said_held = true;
    }
    if (Clock::now() < next_drip) continue;
    next_drip += period;
    for (Greeter& greeter : greeters) {
      if (greeter.closed || greeter.sent + 1 >= frame.size()) continue;
      if (send(greeter.fd.get(), frame.data() + greeter.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) ==
          1) {
        ++greeter.sent;
      }
    }
  }
  Clock::duration longest{};
  for (const Greeter& greeter : greeters) {
    if (greeter.greeted && greeter.closed) {
      longest = std::max(longest, *greeter.closed - *greeter.greeted);
    }
  }
  Say("done longest-ms " +
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) +
      " open " + std::to_string(open()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s serve|serve-one|call|callback|forward|take|flood|relay|drip <instance> ...\n",
        argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "relay") return argc > 3 ? Relay(argv[2], argv[3]) : 2;
  if (mode == "drip") {
    return argc > 4
               ? Drip(argv[2], std::atoi(argv[3]), std::chrono::milliseconds(std::atoi(argv[4])))
               : 2;
  }
  if (argc > 3) binder_sim::SetStallTimeout(std::chrono::milliseconds(std::atoi(argv[3])));
  if (mode == "serve" || mode == "serve-one") return Serve(argv[2], mode == "serve-one");
  if (mode == "call") return CallOnce(argv[2]);
  if (mode == "callback") return Callback(argv[2]);
  if (mode == "flood") return Flood(argv[2]);
  if (mode == "forward") return Forward(argv[2], binder_peer::kGetCallback);
  if (mode == "take") return Forward(argv[2], binder_peer::kTakeCallback);
  return 2;
}
