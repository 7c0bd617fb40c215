#include "corvane/test_root.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {

TempRoot::TempRoot() {
  std::string base = std::filesystem::temp_directory_path().string() + "/corvane-root-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = base;
  if (const char* old = std::getenv("CORVANE_ROOT")) {
    had_previous_ = true;
    previous_ = old;
  }
  setenv("CORVANE_ROOT", dir_.c_str(), 1);
}

TempRoot::~TempRoot() {
  if (had_previous_) {
    setenv("CORVANE_ROOT", previous_.c_str(), 1);
  } else {
    unsetenv("CORVANE_ROOT");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  if (!outside_.empty()) std::filesystem::remove_all(outside_, ec);
}

const std::string& TempRoot::Outside() {
  if (outside_.empty()) {
    const std::string dir = dir_ + "-outside";
    std::filesystem::create_directory(dir);
    outside_ = dir;
  }
  return outside_;
}

std::string TempRoot::Path(std::string_view device_path) const {
  std::string p = dir_;
  if (device_path.empty() || device_path.front() != '/') p.push_back('/');
  p.append(device_path);
  return p;
}

void TempRoot::MakeDirs(std::string_view device_path) const {
  std::filesystem::create_directories(Path(device_path));
}

void TempRoot::WriteFile(std::string_view device_path, std::string_view contents) const {
  std::filesystem::path p = Path(device_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("write failed: " + p.string());
}

std::string TempRoot::ReadFile(std::string_view device_path) const {
  std::ifstream in(Path(device_path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool LimitFileSize(rlim_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGXFSZ, &ignore, nullptr) != 0) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur =
      limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes ? limit.rlim_max : bytes;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

}  // namespace corvane::testing
