#include <android-base/properties.h>
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

#include "corvane/file_open.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/core/umi/umi_handlers.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "corvane_platform/vipc/services/mcf_server/mcf_rpc_server.h"
#include "corvane_platform/vipc/vendor_vipc_hooks.h"

namespace norrel_modem::corvane_platform_core::internal {
namespace {

constexpr const char* kMcfCustomDir = "/mnt/vendor/modem_img/images/default/mcf/custom";
constexpr const char* kDefaultMcfFile =
    "/mnt/vendor/modem_img/images/default/mcf/custom/VRN_MD_OTA_CONFIG.ini";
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
  DIR* dir = corvane::OpenDirectoryStream(AT_FDCWD, corvane::RootPath(kMcfCustomDir).c_str());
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

// A text of the modem's answer; the generated structure ends each one with a NUL, and the bound
// keeps a missing one from reading past its array.
template <size_t kSize>
std::string_view Text(const char (&text)[kSize]) {
  return std::string_view(text, strnlen(text, kSize));
}

}  // namespace

std::vector<std::string> RawOtaVersionLines(std::chrono::milliseconds query_timeout) {
  pw::Result<pw::rpc::ClientServer*> endpoint =
      vipc::GetRpcClientServerInstance(vipc::VipcChannel::kOssel);
  if (!endpoint.ok()) return {"RAWOTA RPC context unavailable"};
  const auto response = vems::vipc::services::QueryCustomRawOtaVerInfo(
      (*endpoint)->client(), vipc::kOsselChannelId, query_timeout);
  if (!response.ok()) return {"RAWOTA info unavailable"};
  std::vector<std::string> lines;
  const size_t count = std::min<size_t>(response->entries_count, std::size(response->entries));
  for (size_t i = 0; i < count; ++i) {
    const auto& entry = response->entries[i];
    std::string line = "Category: ";
    line += Text(entry.category);
    line += ", Version: ";
    line += Text(entry.version);
    line += ", Date: ";
    line += Text(entry.date);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::pair<std::string, std::string> ParseMcfFile(const std::string& path) {
  std::pair<std::string, std::string> result{"Unknown", "Unknown"};
  // A FIFO, a device or a file past the bound reads as a missing file, at once.
  std::string text;
  if (!ReadConfigFile(path, &text)) return result;
  std::istringstream in(std::move(text));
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
  lines.push_back("VRN Default:");
  AppendMcfLines(kDefaultMcfFile, lines);
  lines.push_back("Custom Carrier:");
  if (const std::string carrier = FindCarrierConfig(); !carrier.empty()) {
    AppendMcfLines(std::string(kMcfCustomDir) + "/" + carrier, lines);
  } else {
    lines.push_back("Custom Carrier info unavailable");
  }
  return lines;
}

UmiLines QueryVersions(const std::string& /*parameter*/, unsigned long /*timeout_seconds*/) {
  return VersionsReport(RawOtaVersionLines(vems::vipc::services::kQueryCustomRawOtaVerInfoTimeout));
}

}  // namespace norrel_modem::corvane_platform_core::internal
