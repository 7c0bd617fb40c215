#include "corvane_platform/core/persist_config.h"

#include <android-base/logging.h>
#include <json/json.h>

#include <exception>
#include <mutex>
#include <sstream>

#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/device_info/device_info.h"
#include "pw_toolchain/no_destructor.h"

namespace norrel_modem::corvane_platform_core {

PersistConfig::PersistConfig() : path_(kDefaultPath) { values_.max_load_factor(1.0f); }

PersistConfig& PersistConfig::GetInstance() {
  static pw::NoDestructor<PersistConfig> instance;
  return *instance;
}

void PersistConfig::LoadConfig(const std::string& path) {
  if (IsUserBuild()) return;

  std::unique_lock lock(mutex_);
  loaded_.store(true, std::memory_order_release);
  path_ = path;
  if (!values_.empty()) values_.clear();

  // Never blocking and never whole past its bound: a FIFO or a huge file counts as no file.
  std::string text;
  if (!ReadConfigFile(path, &text)) {
    LOG(INFO) << "[PersistConfig] Config file not found: " << path << ". Using default values.";
    return;
  }

  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  Json::Value root;
  std::string errors;
  bool parsed = false;
  std::istringstream in(std::move(text));
  try {
    // The reader throws when nesting exceeds its stack limit.
    parsed = Json::parseFromStream(builder, in, &root, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) {
    LOG(ERROR) << "[PersistConfig] Failed to parse JSON config file: " << path;
    return;
  }
  if (!root.isObject()) {
    LOG(ERROR) << "[PersistConfig] Root is not a JSON object: " << path;
    return;
  }

  for (auto it = root.begin(); it != root.end(); ++it) {
    const Json::Value& value = *it;
    const std::string key = it.name();
    if (value.isString()) {
      values_[key] = value.asString();
    } else if (value.isBool()) {
      values_[key] = value.asBool() ? "true" : "false";
    } else if (value.isInt()) {
      values_[key] = std::to_string(value.asInt());
    }
  }
}

std::unordered_map<std::string, std::string> PersistConfig::GetValues() const {
  std::shared_lock lock(mutex_);
  return values_;
}

}  // namespace norrel_modem::corvane_platform_core
