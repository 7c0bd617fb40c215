#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "corvane_platform/core/file_access.h"
#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"
#include "pw_sync/mutex.h"

// The modem's remote storage: whole files streamed back in blocks, files written through a
// client stream, files deleted. The modem names files by absolute device paths.
namespace vems::remote_file_system {

inline constexpr uint32_t kRemoteFileSystemServiceId = 0xe8c7c576;
inline constexpr uint32_t kReadMethodId = 0x5b7866da;
static_assert(kReadMethodId == pw::rpc::internal::Hash("Read"));
inline constexpr uint32_t kWriteMethodId = 0xd4630586;
static_assert(kWriteMethodId == pw::rpc::internal::Hash("Write"));
inline constexpr uint32_t kDeleteMethodId = 0x2a2de411;
static_assert(kDeleteMethodId == pw::rpc::internal::Hash("Delete"));

// The host path of a device path the modem sent: absolute and without ".." components, else
// nothing.
std::optional<std::string> HostPathOf(std::string_view device_path);

struct RemoteFileSystemOptions {
  // Pause before each new try at finishing a Read stream.
  std::chrono::milliseconds finish_retry_delay{100};
  // What the modem may do where; nullptr: the daemon's table.
  const norrel_modem::corvane_platform_core::FileAccess* access = nullptr;
};

class RemoteFileSystemService : public pw::rpc::Service {
 public:
  explicit RemoteFileSystemService(RemoteFileSystemOptions options = {});

  void Read(pw::ConstByteSpan request, pw::rpc::RawServerWriter& writer);
  void Write(pw::rpc::RawServerReader& reader) PW_LOCKS_EXCLUDED(mutex_);
  void Delete(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

 private:
  // One open Write stream and the bytes written through it. Entries stay where they are while
  // their stream may call back: the callbacks hold their address.
  struct WriteStream {
    pw::rpc::RawServerReader reader;
    uint64_t total = 0;
  };

  void HandleWriteRequest(WriteStream& stream, pw::ConstByteSpan message) const;
  static void HandleWriteEnd(WriteStream& stream);

  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::ServerStreaming<&RemoteFileSystemService::Read>(kReadMethodId),
      pw::rpc::internal::RawMethod::ClientStreaming<&RemoteFileSystemService::Write>(
          kWriteMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RemoteFileSystemService::Delete>(
          kDeleteMethodId),
  };

  const RemoteFileSystemOptions options_;
  pw::sync::Mutex mutex_;
  std::list<WriteStream> write_streams_ PW_GUARDED_BY(mutex_);
};

RemoteFileSystemService& GetRemoteFileSystemInstance();

}  // namespace vems::remote_file_system
