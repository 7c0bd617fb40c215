/*
 * Puts a value into the property store below the root the way init would, with no permission check
 * on the name. It refuses names that cannot be a single file name, creates the store directory,
 * writes the value to a new temporary file named by process id and a counter, then renames that
 * file over the property's file.
 */
#include "corvane_testing/property_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "corvane/root.h"

namespace corvane::testing {

bool WriteStoreProperty(std::string_view name, std::string_view value) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return false;
  }
  const std::string dir = corvane::RootPath("/dev/__properties__");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  static std::atomic<unsigned> counter{0};
  const std::string temp = dir + "/.init-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  // On any failure the temporary file is removed, so the store holds only finished values.
  if (close(fd) != 0 || !written ||
      rename(temp.c_str(), (dir + "/" + std::string(name)).c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace corvane::testing
