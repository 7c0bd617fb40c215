#include <android-base/properties.h>
#include <dirent.h>

#include <fstream>

#include "corvane/root.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

constexpr const char* kMcfCustomDir = "/mnt/vendor/modem_img/images/default/mcf/custom";
constexpr const char* kMtkDefaultMcfFile =
    "/mnt/vendor/modem_img/images/default/mcf/custom/MTK_MD_OTA_CONFIG.ini";
constexpr std::string_view kCarrierConfigPrefix = "carrier_config_";
constexpr std::string_view kProjectNameKey = "MD_Project_Name";
constexpr std::string_view kImageLabelKey = "MCF_IMG_MD_Label";
constexpr size_t kShortestMcfLine = 15;

const UmiCommandRegister kVersions("versions", "", QueryVersions, false);

std::string Property(const std::string& name) {
  return android::base::GetProperty(name, "Unknown");
}

// The value after "<key><separator>"; a line that ends right after the key has an empty value.
std::string ValueAfterKey(const std::string& line, std::string_view key) {
  const size_t start = key.size() + 1;
  return line.size() > start ? line.substr(start) : std::string();
}

void AppendMcfLines(const std::string& device_path, std::vector<std::string>& lines) {
  const auto [project, label] = ParseMcfFile(device_path);
  lines.push_back("MD_Project_Name=" + project);
  lines.push_back("MCF_IMG_MD_Label=" + label);
}

// The first entry named like a carrier configuration, in directory order.
std::string FindCarrierConfig() {
  DIR* dir = opendir(corvane::RootPath(kMcfCustomDir).c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() >= kCarrierConfigPrefix.size() && name.starts_with(kCarrierConfigPrefix)) {
      found = name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The modem's configuration versions come over the RPC link; without an endpoint for it the
// report says so.
std::vector<std::string> QueryRawOtaLines() { return {"RAWOTA RPC context unavailable"}; }

}  // namespace

std::pair<std::string, std::string> ParseMcfFile(const std::string& path) {
  std::pair<std::string, std::string> result{"Unknown", "Unknown"};
  std::ifstream in(corvane::RootPath(path));
  if (!in.is_open()) return result;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < kShortestMcfLine) continue;
    if (line.starts_with(kProjectNameKey)) {
      result.first = ValueAfterKey(line, kProjectNameKey);
    } else if (line.starts_with(kImageLabelKey)) {
      result.second = ValueAfterKey(line, kImageLabelKey);
    }
  }
  return result;
}

std::vector<std::string> VersionsReport(const std::vector<std::string>& raw_ota_lines) {
  std::vector<std::string> lines = {
      "[Device Info]",
      "",
      "model: " + Property("ro.hardware"),
      "sub_model: " + Property("ro.boot.hardware.sku"),
      "hardware version: " + Property("ro.boot.hardware.revision"),
      "CDT HWID: " + Property("ro.boot.cdt_hwid"),
      "",
      "[Software Info]",
      "software version: " + Property("ro.build.id"),
      "build number: " + Property("ro.build.version.incremental"),
  };
  std::string radio = Property("gsm.version.baseband");
  if (const size_t comma = radio.find(','); comma != std::string::npos) radio.resize(comma);
  lines.push_back("radio version: " + radio);
  lines.push_back("expect radio version: " + Property("ro.build.expect.baseband"));
  lines.push_back("");
  lines.push_back("[MCF Versions]");
  lines.push_back("RAWOTA:");
  lines.insert(lines.end(), raw_ota_lines.begin(), raw_ota_lines.end());
  lines.push_back("MTK Default:");
  AppendMcfLines(kMtkDefaultMcfFile, lines);
  lines.push_back("Custom Carrier:");
  if (const std::string carrier = FindCarrierConfig(); !carrier.empty()) {
    AppendMcfLines(std::string(kMcfCustomDir) + "/" + carrier, lines);
  } else {
    lines.push_back("Custom Carrier info unavailable");
  }
  return lines;
}

UmiLines QueryVersions(const std::string& /*parameter*/, unsigned long /*timeout_seconds*/) {
  return VersionsReport(QueryRawOtaLines());
}

}  // namespace norrel_modem::corvane_platform_core::internal
