#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "corvane_platform/core/file_access.h"
#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"

namespace norrel_modem::corvane_platform::fs_operation {

inline constexpr uint32_t kFsOperationServiceId = 0x2a33b165;
inline constexpr uint32_t kClaimRadioFilesMethodId = 0x7cccc257;
static_assert(kClaimRadioFilesMethodId == pw::rpc::internal::Hash("ClaimRadioFiles"));
inline constexpr uint32_t kClearRadioFilesMethodId = 0x8662f386;
static_assert(kClearRadioFilesMethodId == pw::rpc::internal::Hash("ClearRadioFiles"));

// The radio data root (device path).
inline constexpr std::string_view kRadioRoot = "/data/vendor/radio";

// Whether root/relative stays inside the root once dot-dot components and existing symbolic
// links are resolved; `resolved` gets the resolved path. The root is compared in its resolved
// form too, so a root below a linked folder still matches itself.
bool IsSafeSubpath(const std::filesystem::path& root, const std::filesystem::path& relative,
                   std::filesystem::path& resolved);

// Changes the mode of the file itself; a symbolic link is never followed (it fails instead).
int ChangeModeNoFollow(const char* path, unsigned mode);

// Moves the contents of one radio data folder into another, and empties a folder; every path is
// relative to the radio root and may not lead out of it. Symbolic links are never followed: a
// link among the entries to move is refused, and a link planted where a file is to be written is
// refused rather than written through.
class FsOperationService final : public pw::rpc::Service {
 public:
  using ModeChange = std::function<int(const char* path, unsigned mode)>;

  static constexpr size_t kResponseBufferSize = 1030;
  static constexpr unsigned kClaimedFileMode = 0705;

  // `root` is a device path; it is used below CORVANE_ROOT. `access`: what a client may do where
  // (nullptr: the daemon's table); entries it refuses are skipped.
  explicit FsOperationService(std::string_view root, ModeChange mode_change = ChangeModeNoFollow,
                              const corvane_platform_core::FileAccess* access = nullptr);

  void ClaimRadioFiles(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void ClearRadioFiles(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

  const std::string& root() const { return root_; }

 private:
  // A client's path, relative to the root or an absolute device path, on this host.
  bool Resolve(std::string_view client_path, std::filesystem::path& resolved) const;

  std::string root_;
  std::filesystem::path host_root_;
  ModeChange mode_change_;
  const corvane_platform_core::FileAccess* access_;

  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&FsOperationService::ClaimRadioFiles>(
          kClaimRadioFilesMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&FsOperationService::ClearRadioFiles>(
          kClearRadioFilesMethodId),
  };
};

FsOperationService& GetFsOperationInstance();

}  // namespace norrel_modem::corvane_platform::fs_operation
