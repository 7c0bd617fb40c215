#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace perfetto::protos::gen {

// Which track event categories a session records. A category is recorded when an enabled entry
// names it exactly; else not when a disabled entry names it exactly; else when an enabled pattern
// matches it; else not when a disabled pattern matches it; else it is recorded. Patterns use the
// shell's wildcards ("*" alone matches every category).
class TrackEventConfig {
 public:
  enum : uint32_t { kDisabledCategoriesFieldNumber = 1, kEnabledCategoriesFieldNumber = 2 };

  const std::vector<std::string>& disabled_categories() const { return disabled_categories_; }
  void add_disabled_categories(const std::string& value) { disabled_categories_.push_back(value); }
  const std::vector<std::string>& enabled_categories() const { return enabled_categories_; }
  void add_enabled_categories(const std::string& value) { enabled_categories_.push_back(value); }

  bool ParseFromArray(const void* data, size_t size);
  bool ParseFromString(const std::string& bytes) {
    return ParseFromArray(bytes.data(), bytes.size());
  }
  std::string SerializeAsString() const;

  bool IsCategoryEnabled(const char* category) const;

 private:
  std::vector<std::string> disabled_categories_;
  std::vector<std::string> enabled_categories_;
};

}  // namespace perfetto::protos::gen
