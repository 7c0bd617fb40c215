// The remote file system's request decoding and path check over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "corvane_platform/vipc/services/remote_file_system/proto/remote_file_system.pb.h"
#include "corvane_platform/vipc/services/remote_file_system/remote_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vems::remote_file_system::RemoteFileSystemRequest request;
  request.ParseFromArray(data, static_cast<int>(size));
  const auto path = vems::remote_file_system::HostPathOf(request.file_path());
  // A served path never climbs out of the root.
  if (path && path->find("/../") != std::string::npos) __builtin_trap();
  return 0;
}
