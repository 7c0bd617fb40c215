#include "corvane_platform/umi/umi_command_map.h"

#include <poll.h>

#include "corvane_platform/device_info/device_info.h"
#include "pw_toolchain/no_destructor.h"

namespace {
thread_local int current_connection_fd = -1;
}  // namespace

bool UmiClientHungUp() {
  if (current_connection_fd < 0) return false;
  // The client never half-closes while it waits for its answer, so a closed read side means it
  // is gone. Data it might still send is not read here.
  pollfd pfd{current_connection_fd, POLLRDHUP, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

UmiConnectionScope::UmiConnectionScope(int connection_fd) : previous_fd_(current_connection_fd) {
  current_connection_fd = connection_fd;
}

UmiConnectionScope::~UmiConnectionScope() { current_connection_fd = previous_fd_; }

UmiCommandMap& GetUmiCommandMap() {
  static UmiCommandMap* map = [] {
    static pw::NoDestructor<UmiCommandMap> held;
    held->max_load_factor(1.0);
    return held.get();
  }();
  return *map;
}

UmiCommandRegister::UmiCommandRegister(std::string_view command, std::string_view action,
                                       UmiCommandHandler handler, bool allowed_on_user_build) {
  umi_internal::RegisterUmiCommand(GetUmiCommandMap(), command, action, std::move(handler),
                                   allowed_on_user_build,
                                   norrel_modem::corvane_platform_core::IsUserBuild());
}

namespace umi_internal {

void RegisterUmiCommand(UmiCommandMap& map, std::string_view command, std::string_view action,
                        UmiCommandHandler handler, bool allowed_on_user_build, bool is_user_build) {
  if (is_user_build && !allowed_on_user_build) return;
  map.insert_or_assign(UmiCommandKey{command, action}, std::move(handler));
}

}  // namespace umi_internal
