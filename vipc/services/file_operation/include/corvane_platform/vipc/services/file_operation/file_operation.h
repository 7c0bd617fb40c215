#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "corvane_platform/core/file_access.h"
#include "corvane_platform/vipc/services/file_operation/file_operation_messages.h"
#include "pw_bytes/span.h"
#include "pw_rpc/internal/hash.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/service.h"
#include "pw_status/status.h"

// The modem's small files in four fixed directories: written in pieces at an offset, appended
// to, and read back by range.
namespace vems::file_operation {

inline constexpr uint32_t kFileOperationServiceId = 0x7f077c92;
inline constexpr uint32_t kWriteMethodId = 0xd4630586;
static_assert(kWriteMethodId == pw::rpc::internal::Hash("Write"));
inline constexpr uint32_t kAppendMethodId = 0x8e7b9ae0;
static_assert(kAppendMethodId == pw::rpc::internal::Hash("Append"));
inline constexpr uint32_t kWriteIndicationMethodId = 0x56e28134;
static_assert(kWriteIndicationMethodId == pw::rpc::internal::Hash("WriteIndication"));
inline constexpr uint32_t kReadMethodId = 0x5b7866da;
static_assert(kReadMethodId == pw::rpc::internal::Hash("Read"));

// The device directory of a FileDirectory value, or nullptr for an unknown value.
const char* DirectoryPath(FileDirectory directory);

class RpcService : public pw::rpc::Service {
 public:
  // `access`: what the modem may do where; nullptr: the daemon's table.
  explicit RpcService(const norrel_modem::corvane_platform_core::FileAccess* access = nullptr);

  void Write(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void Append(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void WriteIndication(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);
  void Read(pw::ConstByteSpan request, pw::rpc::RawUnaryResponder& responder);

 private:
  const norrel_modem::corvane_platform_core::FileAccess* access_;

  static constexpr std::array kMethods = {
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RpcService::Write>(kWriteMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RpcService::Append>(kAppendMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RpcService::WriteIndication>(
          kWriteIndicationMethodId),
      pw::rpc::internal::RawMethod::AsynchronousUnary<&RpcService::Read>(kReadMethodId),
  };
};

RpcService& GetFileOperationInstance();

}  // namespace vems::file_operation
