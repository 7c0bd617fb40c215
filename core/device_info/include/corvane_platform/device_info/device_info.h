#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "pw_result/result.h"
#include "pw_sync/mutex.h"

namespace norrel_modem::corvane_platform_core {

// The boot loader's hardware id ("ro.boot.cdt_hwid"), parsed. In a profile-table row 255 in a field
// means "any".
struct CdtInfo {
  uint32_t platform = 255;
  uint16_t product = 255;
  uint16_t board = 255;  // the board stage
  uint32_t major = 255;
  uint16_t minor = 255;
  uint16_t variant = 255;
  uint16_t rf_sku = 255;  // also called modem SKU
  uint16_t modem_hw = 255;
  uint32_t rf_sub = 255;
  uint64_t rf_cfg = 255;
};

inline constexpr uint8_t kAnyStage = 255;

// 2 to 35 are the known phone models; ANY_DEVICE appears only in feature rules.
enum class DeviceType : uint16_t {
  UNKNOWN = 0,
  ANY_DEVICE = 1,
  DEVICE_TYPE_2 = 2,
  DEVICE_TYPE_3,
  DEVICE_TYPE_4,
  DEVICE_TYPE_5,
  DEVICE_TYPE_6,
  DEVICE_TYPE_7,
  DEVICE_TYPE_8,
  DEVICE_TYPE_9,
  DEVICE_TYPE_10,
  DEVICE_TYPE_11,
  DEVICE_TYPE_12,
  DEVICE_TYPE_13,
  DEVICE_TYPE_14,
  DEVICE_TYPE_15,
  DEVICE_TYPE_16,
  DEVICE_TYPE_17,
  DEVICE_TYPE_18,
  DEVICE_TYPE_19,
  DEVICE_TYPE_20,
  DEVICE_TYPE_21,
  DEVICE_TYPE_22,
  DEVICE_TYPE_23,
  DEVICE_TYPE_24,
  DEVICE_TYPE_25,
  DEVICE_TYPE_26,
  DEVICE_TYPE_27,
  DEVICE_TYPE_28,
  DEVICE_TYPE_29,
  DEVICE_TYPE_30,
  DEVICE_TYPE_31,
  DEVICE_TYPE_32,
  DEVICE_TYPE_33,
  DEVICE_TYPE_34,
  DEVICE_TYPE_35,
  VIRTUAL_DEVICE = 36,
};

struct DeviceProfile {
  CdtInfo cdt;  // the matching table row's pattern, wildcards included
  DeviceType device_type = DeviceType::UNKNOWN;
  const char* name = nullptr;
  uint8_t stage = kAnyStage;  // the CDT board value when below 7, otherwise 255
};

// What the message core holds until the device is known.
inline constexpr DeviceProfile kUnknownDeviceProfile{};

// Reads and parses the hardware id until it has once been parsed, then looks it up in the profile
// table. NOT_FOUND: no hardware id, or no row matches; INVALID_ARGUMENT: malformed hardware id.
class DeviceInfoReader {
 public:
  using HardwareIdSource = std::function<std::string()>;

  explicit DeviceInfoReader(HardwareIdSource read_hardware_id);

  pw::Result<DeviceProfile> GetDeviceInfo() PW_LOCKS_EXCLUDED(mutex_);

 private:
  HardwareIdSource read_hardware_id_;
  pw::sync::Mutex mutex_;
  std::optional<CdtInfo> cdt_ PW_GUARDED_BY(mutex_);
};

// The device profile of this phone, from "ro.boot.cdt_hwid".
pw::Result<DeviceProfile> GetDeviceInfo();

// True when "ro.build.type" is "user".
bool IsUserBuild();

}  // namespace norrel_modem::corvane_platform_core
