#include "corvane/root.h"

#include <cstdlib>

namespace corvane {

std::string RootDir() {
  const char* root = std::getenv("CORVANE_ROOT");
  if (root == nullptr) return {};
  std::string dir(root);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == "/") return {};
  return dir;
}

std::string RootPath(std::string_view device_path) {
  std::string root = RootDir();
  if (root.empty()) return std::string(device_path);
  if (device_path.empty() || device_path.front() != '/') root.push_back('/');
  root.append(device_path);
  return root;
}

}  // namespace corvane
