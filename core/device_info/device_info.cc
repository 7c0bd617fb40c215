#include "corvane_platform/device_info/device_info.h"

#include <android-base/logging.h>
#include <android-base/properties.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core {
namespace {

struct ProfileRow {
  CdtInfo pattern;
  DeviceType device_type;
  const char* name;
  uint8_t stage;
};

ProfileRow Row(uint32_t platform, uint16_t product, uint16_t type, const char* name) {
  CdtInfo pattern;
  pattern.platform = platform;
  pattern.product = product;
  return ProfileRow{pattern, static_cast<DeviceType>(type), name, kAnyStage};
}

// Row order matters: the first match wins.
const std::vector<ProfileRow>& ProfileTable() {
  static const pw::NoDestructor<std::vector<ProfileRow>> table({
      Row(2, 0x00, 2, "Alder"),
      Row(2, 0x02, 3, "Birch"),
      Row(2, 0x03, 4, "Cedar"),
      Row(2, 0x05, 5, "Dogwood"),
      Row(3, 0x01, 6, "Elm"),
      Row(3, 0x03, 8, "Fir"),
      Row(3, 0x04, 9, "Ginkgo"),
      Row(3, 0x05, 10, "Hazel"),
      Row(3, 0x06, 11, "Holly"),
      Row(3, 0x07, 12, "Juniper"),
      Row(4, 0x01, 13, "Kauri"),
      Row(4, 0x02, 14, "Larch"),
      Row(4, 0x03, 15, "Linden"),
      Row(4, 0x04, 16, "Maple"),
      Row(4, 0x06, 17, "Myrtle"),
      Row(4, 0x08, 20, "Oak"),
      Row(4, 0x09, 21, "Olive"),
      Row(4, 0x0a, 22, "Poplar"),
      Row(4, 0x0b, 23, "Rowan"),
      Row(6, 0x0d, 19, "Nutmeg"),
      Row(6, 0x06, 17, "Myrtle"),
      Row(6, 0x08, 20, "Oak"),
      Row(6, 0x09, 21, "Olive"),
      Row(6, 0x0a, 22, "Poplar"),
      Row(6, 0x0b, 23, "Rowan"),
      Row(6, 0x13, 24, "Sequoia"),
      Row(7, 0x01, 25, "Spruce"),
      Row(7, 0x03, 26, "Sumac"),
      Row(7, 0x04, 27, "Tamarack"),
      Row(7, 0x05, 28, "Teak"),
      Row(7, 0x06, 29, "Tupelo"),
      Row(7, 0x80, 36, "Virtual_Device"),
      Row(8, 0x01, 30, "Walnut"),
      Row(8, 0x04, 31, "Willow"),
      Row(8, 0x05, 32, "Wisteria"),
      Row(8, 0x06, 33, "Yew"),
      Row(8, 0x07, 34, "Yucca"),
      Row(8, 0x08, 35, "Zelkova"),
      Row(8, 0x80, 36, "Virtual_Device"),
  });
  return *table;
}

[[maybe_unused]] const bool kTableBuiltAtStartup = !ProfileTable().empty();

template <typename T>
bool FieldMatches(T row_value, T cdt_value) {
  return row_value == 255 || row_value == cdt_value;
}

bool RowMatches(const CdtInfo& row, const CdtInfo& cdt) {
  return FieldMatches(row.platform, cdt.platform) && FieldMatches(row.product, cdt.product) &&
         FieldMatches(row.board, cdt.board) && FieldMatches(row.major, cdt.major) &&
         FieldMatches(row.minor, cdt.minor) && FieldMatches(row.variant, cdt.variant) &&
         FieldMatches(row.rf_sku, cdt.rf_sku) && FieldMatches(row.modem_hw, cdt.modem_hw) &&
         FieldMatches(row.rf_sub, cdt.rf_sub) && FieldMatches(row.rf_cfg, cdt.rf_cfg);
}

pw::Result<DeviceProfile> DeviceInfoLookup(const CdtInfo& cdt) {
  for (const ProfileRow& row : ProfileTable()) {
    if (!RowMatches(row.pattern, cdt)) continue;
    DeviceProfile profile;
    profile.cdt = row.pattern;
    profile.device_type = row.device_type;
    profile.name = row.name;
    profile.stage = cdt.board < 7 ? static_cast<uint8_t>(cdt.board) : kAnyStage;
    LOG(DEBUG) << "Found device profile: " << profile.name
               << ", Stage: " << static_cast<unsigned>(profile.stage);
    return profile;
  }
  return pw::Status::NotFound();
}

}  // namespace

DeviceInfoReader::DeviceInfoReader(HardwareIdSource read_hardware_id)
    : read_hardware_id_(std::move(read_hardware_id)) {}

pw::Result<DeviceProfile> DeviceInfoReader::GetDeviceInfo() {
  std::lock_guard lock(mutex_);
  if (cdt_.has_value()) return DeviceInfoLookup(*cdt_);

  const std::string value = read_hardware_id_ ? read_hardware_id_() : std::string();
  if (value.empty()) {
    LOG(INFO) << "CDT property not found.";
    return pw::Status::NotFound();
  }

  unsigned int platform = 255, major = 255, rf_sub = 255;
  unsigned short product = 255, board = 255, minor = 255, variant = 255, rf_sku = 255,
                 modem_hw = 255;
  unsigned long rf_cfg = 255;
  const int count =
      sscanf(value.c_str(), "0x%04x%2hx%2hx%04x%2hx%2hx%2hx%2hx%04x%8lx", &platform, &product,
             &board, &major, &minor, &variant, &rf_sku, &modem_hw, &rf_sub, &rf_cfg);
  if (count < 10) {
    LOG(ERROR) << "CDT property has invalid format: '" << value << "'";
    LOG(ERROR) << "sscanf returned: " << count;
    return pw::Status::InvalidArgument();
  }

  CdtInfo cdt;
  cdt.platform = platform;
  cdt.product = product;
  cdt.board = board;
  cdt.major = major;
  cdt.minor = minor;
  cdt.variant = variant;
  cdt.rf_sku = rf_sku;
  cdt.modem_hw = modem_hw;
  cdt.rf_sub = rf_sub;
  cdt.rf_cfg = rf_cfg;

  LOG(DEBUG) << "Updating Device Info: ";
  LOG(DEBUG) << "platform: " << cdt.platform;
  LOG(DEBUG) << "product: " << cdt.product;
  LOG(DEBUG) << "board (stage): " << cdt.board;
  LOG(DEBUG) << "major: " << cdt.major;
  LOG(DEBUG) << "minor: " << cdt.minor;
  LOG(DEBUG) << "variant: " << cdt.variant;
  LOG(DEBUG) << "rf_sku (modem_sku): " << cdt.rf_sku;
  LOG(DEBUG) << "modem_hw: " << cdt.modem_hw;
  LOG(DEBUG) << "rf_sub: " << cdt.rf_sub;
  LOG(DEBUG) << "rf_cfg: " << cdt.rf_cfg;
  cdt_ = cdt;
  return DeviceInfoLookup(cdt);
}

pw::Result<DeviceProfile> GetDeviceInfo() {
  static pw::NoDestructor<DeviceInfoReader> reader(
      [] { return android::base::GetProperty("ro.boot.cdt_hwid", ""); });
  return reader->GetDeviceInfo();
}

bool IsUserBuild() { return android::base::GetProperty("ro.build.type", "") == "user"; }

}  // namespace norrel_modem::corvane_platform_core
