#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pw_result/result.h"

// The UMI command registry: (command, action) pairs of words bound to their handlers. Built-in
// commands register through static UmiCommandRegister objects before main runs; external command
// libraries add theirs through the map they are handed. The map does not own the key text: keys
// must view text that lives for the whole process.

// (parameter, time-out in seconds) -> output lines. A failed status reaches the client as a
// result code without lines.
using UmiCommandHandler =
    std::function<pw::Result<std::vector<std::string>>(const std::string&, unsigned long)>;

using UmiCommandKey = std::pair<std::string_view, std::string_view>;

struct UmiCommandHash {
  size_t operator()(const UmiCommandKey& key) const {
    return std::hash<std::string_view>{}(key.first) ^
           (std::hash<std::string_view>{}(key.second) << 1);
  }
};

using UmiCommandMap = std::unordered_map<UmiCommandKey, UmiCommandHandler, UmiCommandHash>;

// The process's registry; created on first use and never destroyed.
UmiCommandMap& GetUmiCommandMap();

// One built-in registration; a later registration of the same key replaces the handler.
class UmiCommandRegister {
 public:
  UmiCommandRegister(std::string_view command, std::string_view action, UmiCommandHandler handler,
                     bool allowed_on_user_build);
};

// Whether the client of the UMI request that this thread serves has hung up. A handler that
// waits polls it to end early, its signature staying what the registry expects. Always false
// off a UMI connection (a binder thread, a test).
bool UmiClientHungUp();

// Marks the connection this thread serves for UmiClientHungUp while it lives.
class UmiConnectionScope {
 public:
  explicit UmiConnectionScope(int connection_fd);
  ~UmiConnectionScope();
  UmiConnectionScope(const UmiConnectionScope&) = delete;
  UmiConnectionScope& operator=(const UmiConnectionScope&) = delete;

 private:
  int previous_fd_;
};

namespace umi_internal {

// The registration rule on a given map for a given build type.
void RegisterUmiCommand(UmiCommandMap& map, std::string_view command, std::string_view action,
                        UmiCommandHandler handler, bool allowed_on_user_build, bool is_user_build);

}  // namespace umi_internal
