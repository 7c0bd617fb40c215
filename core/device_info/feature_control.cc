#include "corvane_platform/device_info/feature_control.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core {
namespace {

std::vector<DeviceType> Range(uint16_t first, uint16_t last) {
  std::vector<DeviceType> types;
  for (uint16_t type = first; type <= last; ++type) types.push_back(static_cast<DeviceType>(type));
  return types;
}

struct DeviceGroups {
  std::vector<DeviceType> group1 = Range(2, 5);
  std::vector<DeviceType> group2 = Range(6, 12);
  std::vector<DeviceType> group3 = Range(13, 18);
  std::vector<DeviceType> group4 = Range(19, 24);
  std::vector<DeviceType> group5 = Range(25, 29);
  std::vector<DeviceType> group6 = Range(30, 35);
  std::vector<DeviceType> groups1_to_5 =
      ConcatDeviceGroups({&group1, &group2, &group3, &group4, &group5});
};

using FeatureMap = std::unordered_map<Feature, std::vector<FeatureRule>>;

const FeatureMap& FeatureRules() {
  static const auto* const rules = [] {
    static const pw::NoDestructor<DeviceGroups> groups;
    static const pw::NoDestructor<FeatureMap> held(FeatureMap{
        {Feature::FEATURE_0, {{groups->groups1_to_5, kAnyFeatureStage}}},
        {Feature::FEATURE_1, {{{DeviceType::ANY_DEVICE}, kAnyFeatureStage}}},
        {Feature::FEATURE_2, {{{DeviceType::DEVICE_TYPE_14}, kAnyFeatureStage}}},
        {Feature::FEATURE_3, {{groups->group5, kAnyFeatureStage}}},
        {Feature::SECURE_DATA_ROUTE, {{groups->group6, kAnyFeatureStage}}},
        {Feature::DEBUG_POLICY, {{groups->group6, kAnyFeatureStage}}},
    });
    return held.get();
  }();
  return *rules;
}

[[maybe_unused]] const bool kRulesBuiltAtStartup = !FeatureRules().empty();

}  // namespace

std::vector<DeviceType> ConcatDeviceGroups(
    std::initializer_list<const std::vector<DeviceType>*> groups) {
  std::vector<DeviceType> all;
  for (const std::vector<DeviceType>* group : groups) {
    all.insert(all.end(), group->begin(), group->end());
  }
  return all;
}

bool IsFeatureEnabledForProfile(Feature feature, const DeviceProfile& profile) {
  const FeatureMap& rules = FeatureRules();
  const auto it = rules.find(feature);
  if (it == rules.end()) return false;
  for (const FeatureRule& rule : it->second) {
    const bool type_matches =
        std::any_of(rule.device_types.begin(), rule.device_types.end(), [&](DeviceType type) {
          return type == DeviceType::ANY_DEVICE || type == profile.device_type;
        });
    const bool stage_matches =
        rule.stage == kAnyFeatureStage || static_cast<int>(rule.stage) == profile.stage;
    if (type_matches && stage_matches) return true;
  }
  return false;
}

FeatureControl::FeatureControl(ProfileSource read_profile)
    : read_profile_(std::move(read_profile)) {}

bool FeatureControl::IsFeatureEnabled(Feature feature) {
  std::optional<DeviceProfile> profile;
  {
    std::lock_guard lock(mutex_);
    if (!profile_.has_value() && read_profile_) {
      pw::Result<DeviceProfile> read = read_profile_();
      if (read.ok()) profile_ = *read;
    }
    profile = profile_;
  }
  return profile.has_value() && IsFeatureEnabledForProfile(feature, *profile);
}

bool IsFeatureEnabled(Feature feature) {
  static pw::NoDestructor<FeatureControl> control([] { return GetDeviceInfo(); });
  return control->IsFeatureEnabled(feature);
}

}  // namespace norrel_modem::corvane_platform_core
