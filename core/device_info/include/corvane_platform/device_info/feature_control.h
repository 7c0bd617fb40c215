#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

#include "corvane_platform/device_info/device_info.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core {

enum class Feature : int {
  FEATURE_0 = 0,
  FEATURE_1 = 1,
  FEATURE_2 = 2,
  FEATURE_3 = 3,
  SECURE_DATA_ROUTE = 4,
  DEBUG_POLICY = 5,
};

inline constexpr int8_t kAnyFeatureStage = -2;

// A feature is enabled for a device whose type is in `device_types` (or when the list holds
// ANY_DEVICE) and whose stage matches.
struct FeatureRule {
  std::vector<DeviceType> device_types;
  int8_t stage = kAnyFeatureStage;
};

// The groups joined in argument order.
std::vector<DeviceType> ConcatDeviceGroups(
    std::initializer_list<const std::vector<DeviceType>*> groups);

// The rules applied to a known profile.
bool IsFeatureEnabledForProfile(Feature feature, const DeviceProfile& profile);

// Answers feature questions for the device profile, which it asks for until it gets one and then
// keeps; false while no profile is known.
class FeatureControl {
 public:
  using ProfileSource = std::function<pw::Result<DeviceProfile>()>;

  explicit FeatureControl(ProfileSource read_profile);

  bool IsFeatureEnabled(Feature feature) PW_LOCKS_EXCLUDED(mutex_);

 private:
  ProfileSource read_profile_;
  pw::sync::Mutex mutex_;
  std::optional<DeviceProfile> profile_ PW_GUARDED_BY(mutex_);
};

// For this phone.
bool IsFeatureEnabled(Feature feature);

}  // namespace norrel_modem::corvane_platform_core
