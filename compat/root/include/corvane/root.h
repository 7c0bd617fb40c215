#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The directory that stands for "/" on this host: the value of CORVANE_ROOT, or "" when it is unset
// (on the device, paths are used as they stand). Read on every call so tests can set it per test.
std::string RootDir();

// Maps a fixed device path ("/data/vendor/radio/...", "/dev/oem_ipc1") to the host path. Checks on
// the device path (allowed directories, "..") must be made before calling this.
std::string RootPath(std::string_view device_path);

}  // namespace corvane
