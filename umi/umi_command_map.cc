#include "corvane_platform/umi/umi_command_map.h"

#include "corvane_platform/device_info/device_info.h"

UmiCommandMap& GetUmiCommandMap() {
  static UmiCommandMap* map = [] {
    auto* created = new UmiCommandMap;
    created->max_load_factor(1.0);
    return created;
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
