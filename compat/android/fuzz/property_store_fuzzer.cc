// Property names and values can come from the modem. Whatever they hold, the store must stay
// inside its directory, keep what it accepted and refuse what breaks its limits or is not the
// vendor's to set.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "corvane/test_root.h"
#include "cutils/properties.h"
#include "sys/system_properties.h"

namespace {

size_t CountEntries(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static corvane::testing::TempRoot* root = [] {
    auto* r = new corvane::testing::TempRoot;
    atexit([] { delete root; });
    return r;
  }();
  // Input: name, NUL, value (the C interfaces see each up to its first NUL).
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string name = input.substr(0, split);
  std::string value = split == std::string::npos ? "" : input.substr(split + 1);
  value = value.substr(0, value.find('\0'));

  int set = property_set(name.c_str(), value.c_str());
  const std::string_view n(name);
  const bool read_only = n.starts_with("ro.vendor.");
  if (set == 0) {
    if (!read_only && !n.starts_with("vendor.") && !n.starts_with("persist.vendor.")) abort();
    if (value.size() > PROP_VALUE_MAX - 1) abort();
    char read[PROPERTY_VALUE_MAX];
    if (__system_property_find(name.c_str()) == nullptr) abort();
    if (__system_property_get(name.c_str(), read) != static_cast<int>(value.size())) abort();
    if (value != read) abort();
    std::string path = root->Path("/dev/__properties__/" + name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) abort();
    if (read_only && property_set(name.c_str(), "") == 0) abort();
    unlink(path.c_str());
  }
  // Nothing may appear beside the store or inside it as a directory.
  if (CountEntries(root->dir()) > 1 || CountEntries(root->Path("/dev")) > 1) abort();
  if (CountEntries(root->Path("/dev/__properties__")) != 0) abort();
  return 0;
}
