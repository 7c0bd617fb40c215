#pragma once

#include <sys/resource.h>

#include <string>
#include <string_view>

namespace corvane::testing {

// A private root for one test: a fresh temporary directory exported as CORVANE_ROOT for the life of
// the object, removed with everything below it afterwards. Tests run in parallel, each in its own.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // Host path of a device path inside this root.
  std::string Path(std::string_view device_path) const;
  // Creates the parent directories of a device path and writes the file.
  void WriteFile(std::string_view device_path, std::string_view contents) const;
  std::string ReadFile(std::string_view device_path) const;
  void MakeDirs(std::string_view device_path) const;
  // A host folder beside the root, not below it, for links that lead out of the root: made on the
  // first call, removed with the root.
  const std::string& Outside();

 private:
  std::string dir_;
  std::string outside_;
  std::string previous_;
  bool had_previous_ = false;
};

// Plays a full disk in this process: a write past `bytes` fails part way with EFBIG (SIGXFSZ is
// ignored) as it would with ENOSPC. For a child of the test; async-signal-safe, so it may run
// between fork and exec. False when the limit cannot be set.
bool LimitFileSize(rlim_t bytes);

}  // namespace corvane::testing
