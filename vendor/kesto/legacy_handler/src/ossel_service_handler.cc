// The modem's requests and indications on the legacy link: properties, file transfers in the fixed
// directories, temperatures, UE-capability files, statistics dumps, logs and trace events.
#include "corvane_platform/legacy_handler/ossel_service_handler.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>
#include <android-base/unique_fd.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/system_properties.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "corvane/file_open.h"
#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_data_source.h"
#include "corvane_platform/legacy_handler/ossel_file_directory.h"
#include "corvane_platform/legacy_handler/ossel_messages.h"
#include "corvane_platform/legacy_handler/uecap_file_reader.h"
#include "corvane_platform/vipc/services/event_insight/pw_token_detokenizer.h"
#include "corvane_platform/vipc/services/extended_log/log_file.h"
#include "corvane_platform/vipc/services/modem_stats/report_file.h"
#include "pw_result/result.h"

namespace norrel_modem::kesto {

using android::base::StringPrintf;
using corvane::EscapeForLog;
using ossel_message::OsselMessage;
namespace safe_file = corvane_platform_core;

namespace {

// Two modes are used: kWrittenFileMode is for temporary files and appended files, and
// kTransferredFileMode is for a target file once a whole transfer has been copied into place.
constexpr mode_t kTransferredFileMode = 0666;
constexpr mode_t kWrittenFileMode = 0664;

// Every access check in this file (Allows, AllowsOpen, AllowsFile, AllowsAt) passes this caller,
// so all of them are judged under one identity.
constexpr corvane_platform_core::FileCaller kFileCaller =
    corvane_platform_core::FileCaller::kLegacyFile;

// Outside text made safe for one log line, as a C string for the formatted lines.
struct Escaped {
  // The escaped copy is kept in `value`, so the pointer from c_str() stays valid only as long as
  // this object. Temporaries such as Escaped(name).c_str() inside a StringPrintf call live until
  // the end of the full expression, which is long enough.
  explicit Escaped(std::string_view text) : value(EscapeForLog(text)) {}
  const char* c_str() const { return value.c_str(); }
  std::string value;
};

// A fixed directory, opened for the files below it; reached through a link the platform does not
// lay out it counts as missing.
android::base::unique_fd OpenDirectory(std::string_view device_path) {
  // Every directory this file opens goes through here: the target prefixes, the temporary
  // directory and the directory checked when a transfer ends.
  return safe_file::OpenBaseDirectory(device_path);
}

// A std::string can carry an embedded NUL that c_str() would cut short. A name or value holding
// one is refused before it reaches the C property calls.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The most the device node carries in one frame (its reader's buffer).
constexpr size_t kLinkFrameSize = 65568;

// Whether the successful reply to a read of `size` bytes fits one frame. Measured on the reply
// itself, which is left as it was.
bool ReadReplyFitsFrame(OsselFileMessage& response, uint32_t size) {
  // A reply carries at least `size` data bytes, so a larger size cannot fit and nothing is
  // allocated for it.
  if (size > kLinkFrameSize) return false;
  // A dummy payload of the requested size, filled with zeros, is serialized with the success
  // verdicts. The measured length is then the length the real reply would have. For example, a
  // size of exactly 65568 passes the check above but fails here once the header is added.
  const std::string data(size, '\0');
  response.FillReadResponse(data.data(), size);
  response.SetFileReadMessageResult(ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  response.SetResult(ossel_message::OSSEL_RESULT_SUCCESS);
  const int length = response.kesto_message()->GetProtobufSerialDataLength();
  // The reply is put back into the failure state OnReceiveFileReadRequest gave it. A later failure
  // can then send it through fail() unchanged.
  response.FillReadResponse("", 0);
  response.SetFileReadMessageResult(ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  response.SetResult(ossel_message::OSSEL_RESULT_UNKNOWN);
  // A length of zero or less from serialization counts as not fitting.
  return length > 0 && static_cast<size_t>(length) <= kLinkFrameSize;
}

// A file message must name both its directory and its file; `kind` names the message in the log.
template <typename Message>
bool NamesDirectoryAndFile(const Message& message, const char* kind) {
  // The caller's kind string is used only in these log lines. A message missing either field gets
  // no reply, because its caller returns kLegacyInvalidMessage.
  if (!message.has_file_dir()) {
    LOG(ERROR) << kind << " requires a file_dir";
    return false;
  }
  if (!message.has_file_name()) {
    LOG(ERROR) << kind << " requires a file_name";
    return false;
  }
  return true;
}

// The device prefix of a directory the modem named, or nothing (logged) when the directory is
// unknown or the name would leave it.
std::optional<std::string> PrefixForFile(int file_dir, const std::string& name) {
  // Both the directory id and the name are checked, but only the id is logged, so a name that
  // would leave its directory shows here as a bad directory.
  if (!OsselFileDirectoryTable::IsKnownDirectory(file_dir) || !IsNameInsideDirectory(name)) {
    LOG(ERROR) << StringPrintf("Bad file directory: %d", file_dir);
    return std::nullopt;
  }
  // The returned prefix is joined directly to the file name (prefix + name) by every caller to
  // form the device path.
  return OsselFileDirectoryTable::FindDirectoryFromId(file_dir);
}

// A file appended to or read from: its directory, open, and its device path.
struct TargetFile {
  android::base::unique_fd dir;
  std::string path;
};

// INVALID_ARGUMENT when the directory is unknown or the name would leave it (the answer's verdict
// is a bad directory); NOT_FOUND when the directory cannot be opened. Both are logged.
pw::Result<TargetFile> OpenTargetFile(int file_dir, const std::string& name) {
  // Callers tell the two failures apart by status. Only InvalidArgument marks the reply as a bad
  // directory.
  const std::optional<std::string> prefix = PrefixForFile(file_dir, name);
  if (!prefix) return pw::Status::InvalidArgument();
  LOG(INFO) << StringPrintf("prefix: %s file_name: %s", prefix->c_str(), Escaped(name).c_str());
  // The directory descriptor is used to open the name below it. The joined path is used only for
  // access checks and logs.
  TargetFile target{OpenDirectory(*prefix), *prefix + name};
  if (!target.dir.ok()) {
    LOG(ERROR) << StringPrintf("Target file directory %s does not exist or permission denied.",
                               prefix->c_str());
    return pw::Status::NotFound();
  }
  return target;
}

// The request and the indication both have these accessors, so one template serves
// OnReceiveFileWriteRequest and OnReceiveFileWriteIndication. The braces follow FileChunk's field
// order: directory, name, data, announced total size, offset.
template <typename Request>
OsselServiceHandler::FileChunk ChunkOf(const Request& request) {
  return {request.file_dir(), request.file_name(), request.data(), request.max_data_size(),
          request.offset()};
}

}  // namespace

// Every reply this handler sends goes through server_ in Respond. The options supply the file
// access policy, the session counter and the online check.
OsselServiceHandler::OsselServiceHandler(MessageServerLegacy* server,
                                         OsselServiceHandlerOptions options)
    : server_(server), options_(std::move(options)) {}

OsselServiceHandler::~OsselServiceHandler() = default;

// The value returned by SendResponse is passed back unchanged. The UECap loop compares it with
// kLegacyOk to stop sending blocks.
int OsselServiceHandler::Respond(KestoMessage* response) { return server_->SendResponse(response); }

const corvane_platform_core::FileAccess& OsselServiceHandler::FileAccess() const {
  // Each file operation fetches its access policy here, from the options the handler was built
  // with.
  return corvane_platform_core::FileAccessOr(options_.file_access);
}

// ---- Requests -----------------------------------------------------------------------------------

int OsselServiceHandler::OnReceiveRequest(KestoMessage* request) {
  // A null pointer or a message that is not a request gets no reply.
  if (request == nullptr || !request->IsRequest()) return kLegacyInvalidMessage;
  switch (request->GetMessageId()) {
    case OsselMessage::kPropertyMessage:
      return OnReceivePropertyRequest(request);
    case OsselMessage::kFileMessage:
      return OnReceiveFileRequest(request);
    case OsselMessage::kModemTemperatureMessage:
      return OnReceiveModemTemperatureRequest(request);
    // Only the read operation of a UECap file message is handled. Any other operation breaks out
    // of the switch and is logged as unsupported like an unknown id.
    case OsselMessage::kUecapFileMessage:
      LOG(INFO) << "Got Uecap File message request";
      if (request->GetUecapFileOperationId() ==
          ossel_message::UecapFileMessage::kUecapFileReadRequest) {
        LOG(INFO) << "Got Uecap File Read request";
        return OnReceiveUecapFileReadRequest(request);
      }
      break;
    default:
      break;
  }
  LOG(ERROR) << StringPrintf("RequestHandler: Unsupported message id %d", request->GetMessageId());
  return kLegacyUnsupported;
}

int OsselServiceHandler::OnReceivePropertyRequest(KestoMessage* request) {
  LOG(INFO) << "Get property request";
  // Only the read and write cases answer. Any other property case returns kLegacyInvalidMessage
  // without calling Respond.
  const ossel_message::PropertyMessage& property = request->message()->property_message();
  OsselPropertyMessage response(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE, request);
  switch (property.property_case()) {
    case ossel_message::PropertyMessage::kPropertyReadRequest: {
      const std::string& name = property.property_read_request().name();
      // The buffer is zero-filled and sized to the longest value a property can hold.
      std::array<char, PROP_VALUE_MAX> value{};
      // A NUL inside the name would name another property than the modem asked for.
      if (HasNul(name) || __system_property_find(name.c_str()) == nullptr ||
          property_get(name.c_str(), value.data(), "") < 0) {
        LOG(ERROR) << StringPrintf("Failed to read property %s", Escaped(name).c_str());
        response.FillReadResponse("");
        response.SetResult(ossel_message::OSSEL_RESULT_FAILURE);
      } else {
        LOG(INFO) << StringPrintf("Read property %s with value %s", Escaped(name).c_str(),
                                  Escaped(value.data()).c_str());
        response.FillReadResponse(value.data());
        response.SetResult(ossel_message::OSSEL_RESULT_SUCCESS);
      }
      break;
    }
    case ossel_message::PropertyMessage::kPropertyWriteRequest: {
      const std::string& name = property.property_write_request().name();
      const std::string& value = property.property_write_request().value();
      // The write response is filled before the outcome is known, so both success and failure
      // replies carry it. property_set reports success as 0.
      response.FillWriteResponse();
      if (HasNul(name) || HasNul(value) || property_set(name.c_str(), value.c_str()) != 0) {
        LOG(ERROR) << StringPrintf("Failed to write property %s with value %s",
                                   Escaped(name).c_str(), Escaped(value).c_str());
        response.SetResult(ossel_message::OSSEL_RESULT_FAILURE);
      } else {
        LOG(INFO) << StringPrintf("Write property %s with value %s", Escaped(name).c_str(),
                                  Escaped(value).c_str());
        response.SetResult(ossel_message::OSSEL_RESULT_SUCCESS);
      }
      break;
    }
    default:
      // This case sends no reply.
      return kLegacyInvalidMessage;
  }
  return Respond(response.kesto_message());
}

int OsselServiceHandler::OnReceiveFileRequest(KestoMessage* request) {
  LOG(INFO) << "Got File message request";
  // The three file operations go to their own handlers. Any other operation is logged with the
  // message id and answered with nothing.
  switch (request->GetFileOperationId()) {
    case ossel_message::FileMessage::kFileWriteRequest:
      return OnReceiveFileWriteRequest(request);
    case ossel_message::FileMessage::kFileAppendRequest:
      return OnReceiveFileAppendRequest(request);
    case ossel_message::FileMessage::kFileReadRequest:
      return OnReceiveFileReadRequest(request);
    default:
      LOG(ERROR) << StringPrintf("RequestHandler: Unsupported message id %d",
                                 request->GetMessageId());
      return kLegacyUnsupported;
  }
}

int OsselServiceHandler::OnReceiveFileWriteRequest(KestoMessage* request) {
  LOG(INFO) << "Got File write request";
  const ossel_message::FileWriteRequest& write =
      request->message()->file_message().file_write_request();
  // An empty old_data is accepted and ignored. Only a non-empty one is refused, without a reply.
  if (write.has_old_data() && !write.old_data().empty()) {
    LOG(ERROR) << "Old FileWriteRequest is no longer supported";
    return kLegacyInvalidMessage;
  }
  if (!NamesDirectoryAndFile(write, "FileWriteRequest")) return kLegacyInvalidMessage;
  LOG(INFO) << StringPrintf("file dir: %d and name: %s", write.file_dir(),
                            Escaped(write.file_name()).c_str());
  // The reply starts out as a failure. A failed chunk sends it with only the file verdict changed
  // to whatever WriteFileChunk chose (bad directory, bad offset or failure), while the overall
  // result stays UNKNOWN.
  OsselFileMessage response(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE, request);
  response.FillWriteResponse();
  response.SetFileMessageResult(ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  response.SetResult(ossel_message::OSSEL_RESULT_UNKNOWN);

  ossel_message::FileMessageResult file_result = ossel_message::FILE_MESSAGE_RESULT_FAILURE;
  // WriteFileChunk returns kLegacyOk both for a chunk that leaves the transfer unfinished and for
  // the last chunk once the copy succeeds. The modem therefore gets a success reply for every
  // chunk accepted.
  if (WriteFileChunk(ChunkOf(write), /*indication=*/false, &file_result) != kLegacyOk) {
    response.SetFileMessageResult(file_result);
    // The send result is ignored here, because the chunk's failure is what this method reports.
    Respond(response.kesto_message());
    return kLegacyFailed;
  }
  response.SetFileMessageResult(ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  response.SetResult(ossel_message::OSSEL_RESULT_SUCCESS);
  return Respond(response.kesto_message());
}

int OsselServiceHandler::OnReceiveFileAppendRequest(KestoMessage* request) {
  LOG(INFO) << "Got File write append request";
  const ossel_message::FileAppendRequest& append =
      request->message()->file_message().file_append_request();
  // The log label is shared with the write request. It affects only the text of the error line.
  if (!NamesDirectoryAndFile(append, "FileWriteRequest")) return kLegacyInvalidMessage;
  const std::string& name = append.file_name();
  LOG(INFO) << StringPrintf("file dir: %d and name: %s", append.file_dir(), Escaped(name).c_str());
  OsselFileMessage response(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE, request);
  // Unlike the write reply, the append reply sets no file verdict unless the directory is bad.
  // Only the overall result moves from UNKNOWN to SUCCESS.
  response.FillAppendResponse();
  response.SetResult(ossel_message::OSSEL_RESULT_UNKNOWN);
  auto fail = [&]() {
    Respond(response.kesto_message());
    return kLegacyFailed;
  };

  const pw::Result<TargetFile> target = OpenTargetFile(append.file_dir(), name);
  if (target.status().IsInvalidArgument()) {
    // The modem reads this answer's verdict where a write answer carries it.
    response.SetFileMessageResult(ossel_message::FILE_MESSAGE_RESULT_BAD_DIRECTORY);
  }
  // A directory that cannot be opened (NotFound) also ends here, with the overall result left
  // UNKNOWN.
  if (!target.ok()) return fail();
  const safe_file::FileAccess& access = FileAccess();
  safe_file::FileBelow file;
  // The path is checked before anything is opened. The descriptor is checked again after opening,
  // because the file actually reached by the name may be a different one than the path suggests.
  if (access.Allows(kFileCaller, safe_file::kFileWrite, target->path)) {
    file = safe_file::FileBelow::Open(target->dir.get(), name, O_WRONLY | O_CREAT | O_APPEND,
                                      kWrittenFileMode);
  }
  if (file.ok() &&
      !access.AllowsOpen(kFileCaller, safe_file::kFileWrite, target->path, file.get())) {
    // An empty FileBelow is not ok(), so a refused descriptor takes the same failure path as a
    // failed open.
    file = safe_file::FileBelow();
  }
  if (!file.ok()) {
    LOG(ERROR) << StringPrintf("Failed to open %s", Escaped(target->path).c_str());
    return fail();
  }
  LOG(INFO) << StringPrintf("size: 0x%zX", append.data().size());
  // An append that fails part way is taken back: the failure answer is true and a retry
  // duplicates nothing.
  if (!safe_file::AppendWhole(file.get(), append.data().data(), append.data().size())) {
    LOG(ERROR) << "Failed to write target file correctly";
    file.Discard();
    return fail();
  }
  // The mode is set after every successful append, so a file created by an earlier append or with
  // another mode ends up at kWrittenFileMode.
  file.SetMode(kWrittenFileMode);
  response.SetResult(ossel_message::OSSEL_RESULT_SUCCESS);
  return Respond(response.kesto_message());
}

int OsselServiceHandler::OnReceiveFileReadRequest(KestoMessage* request) {
  LOG(INFO) << "Got File read request";
  const ossel_message::FileReadRequest& read =
      request->message()->file_message().file_read_request();
  if (!NamesDirectoryAndFile(read, "FileReadRequest")) return kLegacyInvalidMessage;
  const std::string& name = read.file_name();
  LOG(INFO) << StringPrintf("file dir: %d and name: %s", read.file_dir(), Escaped(name).c_str());
  OsselFileMessage response(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE, request);
  // These failure defaults match the state ReadReplyFitsFrame restores, so every fail() path sends
  // the same empty failure reply.
  response.FillReadResponse("", 0);
  response.SetFileReadMessageResult(ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  response.SetResult(ossel_message::OSSEL_RESULT_UNKNOWN);
  auto fail = [&]() {
    Respond(response.kesto_message());
    return kLegacyFailed;
  };

  const pw::Result<TargetFile> target = OpenTargetFile(read.file_dir(), name);
  if (target.status().IsInvalidArgument()) {
    // Only the read reply carries the bad-directory verdict. A directory that cannot be opened
    // leaves it as FAILURE.
    response.SetFileReadMessageResult(ossel_message::FILE_MESSAGE_RESULT_BAD_DIRECTORY);
  }
  if (!target.ok()) return fail();
  // Links are followed only while they stay inside the directory.
  struct stat st {};
  const safe_file::FileAccess& access = FileAccess();
  android::base::unique_fd fd;
  // errno is set before the open so that a denied access, where no open is attempted, cannot leave
  // a stale EINVAL. A stale EINVAL would make the test below treat the denial as a non-regular
  // file.
  errno = EACCES;
  if (access.Allows(kFileCaller, safe_file::kFileRead, target->path)) {
    fd = safe_file::OpenRegularBelow(target->dir.get(), name, safe_file::LinkPolicy::kBeneath,
                                     O_RDONLY, &st);
  }
  if (fd.ok() && !access.AllowsFile(kFileCaller, safe_file::kFileRead, target->path, st)) {
    // A file that passes the path check but fails the check on what was actually opened is closed,
    // and errno is set to look like a denial.
    fd.reset();
    errno = EACCES;
  }
  // Anything but a regular file opens but cannot be read.
  const bool regular = fd.ok() || errno != EINVAL;
  // Any other open failure, including a denial, is logged as a failed open.
  if (!fd.ok() && regular) {
    LOG(ERROR) << StringPrintf("Failed to open %s", Escaped(target->path).c_str());
    return fail();
  }
  LOG(INFO) << StringPrintf("size: 0x%u", read.size());
  // The modem's sizes are checked against the file before anything is allocated: a read longer
  // than what the file holds after the offset fails as a short read would, and so does one whose
  // reply could not reach the modem in one frame.
  const uint64_t end = uint64_t{read.offset()} + read.size();
  std::string data;
  // The checks run in order (regular file, within the file's size, reply fits one frame, seek),
  // and all of them come before data is resized. `st` is read only when `regular` is true.
  bool read_ok = regular && end <= static_cast<uint64_t>(st.st_size) &&
                 ReadReplyFitsFrame(response, read.size()) &&
                 lseek(fd.get(), static_cast<off_t>(read.offset()), SEEK_SET) >= 0;
  if (read_ok) {
    data.resize(read.size());
    // ReadFully returns false on a short read, for example when the file shrank after fstat, so
    // such a read fails as well.
    read_ok = android::base::ReadFully(fd, data.data(), data.size());
  }
  if (!read_ok) {
    LOG(ERROR) << "Failed to read target file correctly";
    return fail();
  }
  // The real bytes replace the failure defaults only at this point, once the whole read has
  // succeeded.
  response.FillReadResponse(data.data(), static_cast<uint32_t>(data.size()));
  response.SetFileReadMessageResult(ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  response.SetResult(ossel_message::OSSEL_RESULT_SUCCESS);
  return Respond(response.kesto_message());
}

int OsselServiceHandler::WriteFileChunk(const FileChunk& chunk, bool indication,
                                        ossel_message::FileMessageResult* file_result) {
  *file_result = ossel_message::FILE_MESSAGE_RESULT_FAILURE;
  // An unknown directory or a name that would leave it is the only case that reports
  // BAD_DIRECTORY. The other early failures before the offset checks stay FAILURE.
  const std::optional<std::string> found = PrefixForFile(chunk.file_dir, chunk.file_name);
  if (!found) {
    *file_result = ossel_message::FILE_MESSAGE_RESULT_BAD_DIRECTORY;
    return kLegacyFailed;
  }
  const std::string& prefix = *found;
  const std::string target = prefix + chunk.file_name;
  // The temporary's path is built only for access checks and logs. The file itself is opened by
  // name below the opened temporary directory.
  const std::string temp = std::string(kModemTempFileDir) + chunk.file_name;
  const Escaped name(chunk.file_name);
  LOG(INFO) << StringPrintf("offset: 0x%X, size: 0x%X", chunk.offset, chunk.max_data_size);
  LOG(INFO) << StringPrintf("prefix: %s\nfile_name: %s", prefix.c_str(), name.c_str());
  // This also refuses an announced size of 0. For example, with max 0x100, an offset of 0x100 is
  // refused as BAD_OFFSET.
  if (chunk.offset >= chunk.max_data_size) {
    LOG(ERROR) << StringPrintf("Bad max_data_size 0x%X or offset 0x%X", chunk.max_data_size,
                               chunk.offset);
    *file_result = ossel_message::FILE_MESSAGE_RESULT_BAD_OFFSET;
    return kLegacyFailed;
  }
  // A chunk that would make the file larger than announced can never complete it.
  if (chunk.data.size() > chunk.max_data_size - chunk.offset) {
    LOG(ERROR) << StringPrintf("Chunk of 0x%zX bytes at offset 0x%X passes max_data_size 0x%X",
                               chunk.data.size(), chunk.offset, chunk.max_data_size);
    *file_result = ossel_message::FILE_MESSAGE_RESULT_BAD_OFFSET;
    return kLegacyFailed;
  }
  // Chunks from indications are logged at ERROR level, chunks from requests at INFO.
  LOG(indication ? android::base::ERROR : android::base::INFO)
      << StringPrintf("Handle file write operation to path: %s for offset: 0x%X (total: 0x%X)",
                      Escaped(target).c_str(), chunk.offset, chunk.max_data_size);
  const safe_file::FileAccess& access = FileAccess();
  // The target path is checked before the temporary file is touched, so a refused target leaves
  // any transfer in progress as it was.
  if (!access.Allows(kFileCaller, safe_file::kFileWrite, target)) {
    LOG(ERROR) << StringPrintf("Failed to open %s", Escaped(target).c_str());
    return kLegacyFailed;
  }
  // The temporary directory is opened again for each chunk.
  const android::base::unique_fd temp_dir = OpenDirectory(kModemTempFileDir);
  if (!temp_dir.ok()) {
    LOG(ERROR) << StringPrintf("Temp file directory %s does not exist or permission denied.",
                               kModemTempFileDir);
    return kLegacyFailed;
  }

  // The temporary file lies below its directory under the modem's name, as the target does.
  const std::string& temp_name = chunk.file_name;
  android::base::unique_fd temp_fd;  // the complete temporary, to be copied into place
  android::base::unique_fd target_dir;
  {
    // The lock covers the transfer table together with the checks, writes and unlinks of the
    // temporary files. Chunks of the same name therefore cannot interleave, and EndTransfersBefore
    // cannot remove a file in the middle of a write.
    std::lock_guard lock(transfers_mutex_);
    // Only a name not yet in flight counts against the limit. RoomForTransfer may first drop
    // entries whose temporary file has gone.
    if (!transfers_.contains(temp_name) && !RoomForTransfer(temp_dir.get())) {
      // Each transfer in flight keeps a temporary file; the modem cannot start them without end.
      LOG(ERROR) << StringPrintf("Too many unfinished file transfers, refusing %s",
                                 Escaped(temp).c_str());
      return kLegacyFailed;
    }
    // An offset of 0 always starts over, whatever a temporary of that name already holds.
    if (chunk.offset == 0) {
      // A transfer starting over: until this chunk is written there is none under the name.
      safe_file::UnlinkBelow(temp_dir.get(), temp_name);
      transfers_.erase(temp_name);
    } else if (const std::optional<off_t> size =
                   safe_file::RegularFileSizeBelow(temp_dir.get(), temp_name);
               size.has_value() && static_cast<uint64_t>(*size) != chunk.offset) {
      LOG(ERROR) << StringPrintf("Bad offset 0x%X comparing to the expected one: 0x%lX",
                                 chunk.offset, static_cast<unsigned long>(*size));
      *file_result = ossel_message::FILE_MESSAGE_RESULT_BAD_OFFSET;
      return kLegacyFailed;
    }

    // O_APPEND puts the data at the end of the temporary, which is the offset checked above.
    safe_file::FileBelow file = safe_file::FileBelow::Open(
        temp_dir.get(), temp_name, O_WRONLY | O_CREAT | O_APPEND, kWrittenFileMode);
    // A name planted there may be another name of one of the daemon's own files.
    if (file.ok() && !access.AllowsOpen(kFileCaller, safe_file::kFileWrite, temp, file.get())) {
      file = safe_file::FileBelow();
    }
    if (!file.ok()) {
      LOG(ERROR) << StringPrintf(indication ? "Fail to open %s" : "Failed to open %s",
                                 Escaped(temp).c_str());
      return kLegacyFailed;
    }
    LOG(INFO) << StringPrintf("size: 0x%zX", chunk.data.size());
    // AppendWhole writes the whole chunk or fails.
    if (!safe_file::AppendWhole(file.get(), chunk.data.data(), chunk.data.size())) {
      LOG(ERROR) << "Failed to write temp file correctly";
      // A temporary file this chunk started is not left behind, nor a part of the chunk.
      file.Discard();
      return kLegacyFailed;
    }
    file.SetMode(kWrittenFileMode);
    // Each written chunk re-stamps the transfer with the current count of ended modem sessions.
    // EndTransfersBefore compares against this stamp.
    transfers_.insert_or_assign(temp_name, ModemSessionsEnded());
    struct stat st {};
    // The size after the append decides whether the transfer is complete.
    if (fstat(file.get(), &st) != 0) {
      LOG(ERROR) << StringPrintf("Temp file %s does not exist or permission denied.",
                                 Escaped(temp).c_str());
      return kLegacyFailed;
    }
    // The transfer is unfinished, so the result is Ok with the verdict left at FAILURE; the
    // request path sets SUCCESS itself. For example, with max 0x300, chunks that bring the
    // temporary to 0x100 and then 0x200 return here, and the chunk that reaches 0x300 goes on.
    if (static_cast<uint64_t>(st.st_size) != chunk.max_data_size) return kLegacyOk;

    // Complete: the target is replaced only by a whole copy, so a failure keeps the old file.
    target_dir = OpenDirectory(prefix);
    if (!target_dir.ok()) {
      LOG(ERROR) << StringPrintf("File/path %s does not exist or permission denied.",
                                 Escaped(target).c_str());
      return kLegacyFailed;
    }
    // The transfer is over: its temporary goes now, and is copied through its descriptor.
    temp_fd = safe_file::OpenRegularBelow(temp_dir.get(), temp_name, safe_file::LinkPolicy::kNone,
                                          O_RDONLY);
    safe_file::UnlinkBelow(temp_dir.get(), temp_name);
    transfers_.erase(temp_name);
  }
  // Copied in blocks (the announced size may be up to 4 GiB), without holding up the end of
  // other transfers.
  const bool moved = temp_fd.ok() &&
                     access.AllowsAt(kFileCaller, safe_file::kFileWrite, target, target_dir.get(),
                                     chunk.file_name) &&
                     safe_file::ReplaceFileBelowFromFd(target_dir.get(), chunk.file_name,
                                                       temp_fd.get(), kTransferredFileMode);
  if (!moved) {
    LOG(ERROR) << "File transfer failed.";
    return kLegacyFailed;
  }
  // Both messages are logged at ERROR level, so a completed transfer is always visible in the log.
  LOG(ERROR) << (indication ? "Move file into target path done" : "Moved file into target path");
  *file_result = ossel_message::FILE_MESSAGE_RESULT_SUCCESS;
  return kLegacyOk;
}

// The caller must hold transfers_mutex_, as WriteFileChunk does. The table is pruned only when
// full: entries whose temporary is no longer a regular file are dropped, and then the size is
// checked again.
bool OsselServiceHandler::RoomForTransfer(int temp_dir) {
  if (transfers_.size() < kMaxTransfersInFlight) return true;
  std::erase_if(transfers_, [temp_dir](const auto& transfer) {
    return !safe_file::RegularFileSizeBelow(temp_dir, transfer.first).has_value();
  });
  return transfers_.size() < kMaxTransfersInFlight;
}

// An entry is removed when its last chunk was stamped with fewer ended sessions than the given
// count. For example, with sessions_ended 4, an entry stamped 3 goes and one stamped 4 stays. If
// the temporary directory cannot be opened, the entries are still dropped and their files stay.
void OsselServiceHandler::EndTransfersBefore(uint64_t sessions_ended) {
  std::lock_guard lock(transfers_mutex_);
  size_t ended = 0;
  const android::base::unique_fd temp_dir = OpenDirectory(kModemTempFileDir);
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    if (it->second >= sessions_ended) {
      ++it;
      continue;
    }
    if (temp_dir.ok()) safe_file::UnlinkBelow(temp_dir.get(), it->first);
    it = transfers_.erase(it);
    ++ended;
  }
  if (ended > 0) {
    LOG(INFO) << "Modem left online, removed the temporary files of " << ended
              << " unfinished file transfers";
  }
}

// Without a callback every stamp is 0, so any call of EndTransfersBefore with a count above 0 ends
// all transfers.
uint64_t OsselServiceHandler::ModemSessionsEnded() const {
  return options_.modem_sessions_ended ? options_.modem_sessions_ended() : 0;
}

int OsselServiceHandler::OnReceiveModemTemperatureRequest(KestoMessage* request) {
  LOG(INFO) << "Got modem temperature request";
  const ossel_message::ModemTemperatureMessage& temperature =
      request->message()->modem_temperature_message();
  // A message without a set request gets no reply.
  if (!temperature.has_modem_temperature_set_request()) return kLegacyInvalidMessage;
  // The driver's node: never created, never re-moded, never reached through a link, and never a
  // FIFO that would hold the link's reader thread.
  const android::base::unique_fd fd = corvane_platform_core::OpenRegularFileNoFollow(
      corvane::RootPath(kModemTemperatureDriver), O_WRONLY | O_TRUNC);
  // An open failure is only logged. The modem still gets the empty set response below.
  if (!fd.ok()) {
    LOG(ERROR) << "Failed to open modem temperature driver";
  } else {
    for (const ossel_message::ModemTemperatureSensor& sensor :
         temperature.modem_temperature_set_request().sensors()) {
      LOG(DEBUG) << StringPrintf("Temp sensor %llu - Update %d - Temperature %lld",
                                 static_cast<unsigned long long>(sensor.sensor_id()),
                                 sensor.update() ? 1 : 0,
                                 static_cast<long long>(sensor.temperature()));
      // One write per line: the driver takes one reading per write.
      const std::string line =
          StringPrintf("%llu %s %lld\n", static_cast<unsigned long long>(sensor.sensor_id()),
                       sensor.update() ? "1" : "0", static_cast<long long>(sensor.temperature()));
      if (!android::base::WriteFully(fd, line.data(), line.size())) {
        PLOG(ERROR) << "Failed to write modem temperature driver";
        // After the first failed write, the remaining sensors are skipped, and the reply is still
        // sent.
        break;
      }
    }
  }
  KestoMessage response;
  response.InitialHeader(OsselMessage::kModemTemperatureMessage,
                         ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  // The token is copied only when the request carried one.
  if (request->GetToken() != kNoToken) response.SetToken(request->GetToken());
  // Taking the mutable field creates an empty set response, so the reply names its kind even with
  // no fields.
  response.message()->mutable_modem_temperature_message()->mutable_modem_temperature_set_response();
  return Respond(&response);
}

int OsselServiceHandler::OnReceiveUecapFileReadRequest(KestoMessage* request) {
  OsselUecapFileMessage response(ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE, request);
  // Both the block header and the data start empty, so a refused request sends an empty answer.
  response.FillUecapReadResponse(0, false);
  response.FillUecapReadResponseData("", 0);
  // Every refusal sends the same INVALID_PARAMETER / BAD_REQUEST answer. Only the code returned to
  // the caller differs.
  auto refuse = [&](int code) {
    response.SetResult(ossel_message::OSSEL_RESULT_INVALID_PARAMETER);
    response.SetUecapFileMessageResult(ossel_message::UECAP_FILE_MESSAGE_RESULT_BAD_REQUEST);
    Respond(response.kesto_message());
    return code;
  };

  const ossel_message::UecapFileMessage& uecap = request->message()->uecap_file_message();
  const ossel_message::UecapFileReadRequest& read = uecap.uecap_file_read_request();
  // Reading the sub-message before its presence check returns protobuf's default instance, whose
  // has_ fields are false, so the check still refuses it.
  if (!uecap.has_uecap_file_read_request() || !read.has_file_name() || !read.has_file_dir() ||
      !IsNameInsideDirectory(read.file_name())) {
    LOG(ERROR) << "The incoming request has bad format";
    return refuse(kLegacyInvalidMessage);
  }
  // An unknown directory gets the same refusal as a malformed request but returns kLegacyFailed.
  if (!OsselFileDirectoryTable::IsKnownDirectory(read.file_dir())) {
    LOG(ERROR) << "The incoming request has bad format";
    return refuse(kLegacyFailed);
  }
  // Blocks of 0 bytes would never get through the file.
  if (read.block_size() == 0) {
    LOG(ERROR) << "Invalid block size: 0";
    return refuse(kLegacyInvalidMessage);
  }

  std::vector<char> buffer;
  // Up to read.size() bytes of the file are loaded into the buffer in one go before anything is
  // sent.
  if (const int code =
          UecapFileReader::ReadUecapFile(read.file_dir(), read.file_name(), read.size(), buffer);
      code != kLegacyOk) {
    LOG(ERROR) << "UECap File Read failed.";
    response.SetResult(ossel_message::OSSEL_RESULT_UNKNOWN);
    response.SetUecapFileMessageResult(ossel_message::UECAP_FILE_MESSAGE_RESULT_READ_FAILED);
    Respond(response.kesto_message());
    return code;
  }

  response.SetResult(ossel_message::OSSEL_RESULT_SUCCESS);
  response.SetUecapFileMessageResult(ossel_message::UECAP_FILE_MESSAGE_RESULT_SUCCESS);
  // Each block is sent with its own token, counting up from the request's token.
  const bool has_token = request->GetToken() != kNoToken;
  uint32_t token = request->GetToken();
  const uint64_t length = buffer.size();
  const uint64_t block = read.block_size();
  int sent = kLegacyOk;
  // For example, with a 10-byte file and block size 4, replies go out at offsets 0, 4 and 8 with
  // 4, 4 and 2 bytes, and only the one at offset 8 is marked last (8 + 4 >= 10). An empty buffer
  // sends no reply at all.
  for (uint64_t offset = 0; offset < length; offset += block) {
    const uint64_t end = std::min(offset + block, length);
    response.FillUecapReadResponseData(buffer.data() + offset, static_cast<uint32_t>(end - offset));
    response.FillUecapReadResponse(static_cast<uint32_t>(offset), offset + block >= length);
    // A request without a token gets answers without one.
    if (has_token) response.kesto_message()->SetToken(token);
    LOG(INFO) << StringPrintf("Send response with offset: %llu, data size: %llu, token: %u",
                              static_cast<unsigned long long>(offset),
                              static_cast<unsigned long long>(end - offset), token);
    sent = Respond(response.kesto_message());
    // Sending stops at the first failed send. The blocks already sent stay sent.
    if (sent != kLegacyOk) break;
    // Like every token handed out, never the value that means "no token".
    token = token + 1 == kNoToken ? 0 : token + 1;
  }
  if (sent != kLegacyOk) {
    LOG(ERROR) << StringPrintf("Failed to send file %d", sent);
    return kLegacyWriteFailed;
  }
  LOG(INFO) << "Succeeded to send all blocks of file";
  return kLegacyOk;
}

// ---- Indications --------------------------------------------------------------------------------

int OsselServiceHandler::OnReceiveIndication(KestoMessage* indication) {
  // In the shown handlers, indications are never answered: none of them calls Respond.
  if (indication == nullptr || !indication->IsIndication()) return kLegacyInvalidMessage;
  switch (indication->GetMessageId()) {
    case OsselMessage::kModemStatMessage:
      return OnReceiveModemStatReportIndication(indication);
    case OsselMessage::kExtendedLogMessage:
      return OnReceiveExtendedLogIndication(indication);
    case OsselMessage::kUserspaceLogMessage:
      return OnReceiveUserspaceLogIndication(indication);
    case OsselMessage::kFileMessage:
      return OnReceiveFileWriteIndication(indication);
    case OsselMessage::kEventMessage:
      return OnReceiveEventInsightIndication(indication);
    default:
      LOG(ERROR) << StringPrintf("IndicationHandler: Unsupported message id %d",
                                 indication->GetMessageId());
      return kLegacyUnsupported;
  }
}

// A report without data is refused. The optional offset is passed through only when the modem set
// it.
int OsselServiceHandler::OnReceiveModemStatReportIndication(KestoMessage* indication) {
  LOG(INFO) << "Got modemstat report indication";
  const ossel_message::ModemStatMessage& stat = indication->message()->modem_stat_message();
  if (!stat.has_modem_stat_report_indication() || !stat.modem_stat_report_indication().has_data()) {
    return kLegacyInvalidMessage;
  }
  const ossel_message::ModemStatReportIndication& report = stat.modem_stat_report_indication();
  std::optional<uint32_t> offset;
  if (report.has_offset()) offset = report.offset();
  // The dump is the modem's; a file that cannot be written is logged, not the modem's fault.
  vems::modem_stat::WriteModemStatReport(report.data(), offset,
                                         "OnReceiveModemStatReportIndication");
  return kLegacyOk;
}

int OsselServiceHandler::OnReceiveExtendedLogIndication(KestoMessage* indication) {
  LOG(INFO) << "Got extended log indication";
  const ossel_message::ExtendedLogMessage& log = indication->message()->extended_log_message();
  if (!log.has_extended_log_indication()) return kLegacyInvalidMessage;
  const std::string& name = log.extended_log_indication().name();
  // The subsystem name becomes part of a file name, so a name that fails validation is refused
  // before any file is touched.
  if (!vems::vipc::IsValidExtendedLogSubsystem(name)) {
    LOG(ERROR) << "Refusing extended log of subsystem with '/' or NUL in its name";
    return kLegacyInvalidMessage;
  }
  const std::string file_name = vems::vipc::ExtendedLogFileName(name, /*internal=*/false);
  // Rotation happens before each entry is appended.
  vems::vipc::RotateExtendedLog(file_name);
  if (!vems::vipc::AppendExtendedLogEntry(file_name, log.extended_log_indication().log())) {
    LOG(ERROR) << "Failed to open extended log file";
    return kLegacyFailed;
  }
  return kLegacyOk;
}

int OsselServiceHandler::OnReceiveUserspaceLogIndication(KestoMessage* indication) {
  LOG(INFO) << "Got userspace log indication";
  const ossel_message::UserspaceLogMessage& log = indication->message()->userspace_log_message();
  if (!log.has_userspace_log_indication()) return kLegacyInvalidMessage;
  const ossel_message::UserspaceLogIndication& line = log.userspace_log_indication();
  // Level 0 maps to ERROR and level 1 to INFO. Every other level, including negative ones, maps to
  // DEBUG.
  const auto severity = line.level() == 0   ? android::base::ERROR
                        : line.level() == 1 ? android::base::INFO
                                            : android::base::DEBUG;
  // The modem's text is escaped so that it stays on one log line.
  LOG(severity) << StringPrintf("Modem: %s", Escaped(line.log()).c_str());
  return kLegacyOk;
}

// The checks match OnReceiveFileWriteRequest, but no reply is sent. Only the return code reports
// the chunk's outcome.
int OsselServiceHandler::OnReceiveFileWriteIndication(KestoMessage* indication) {
  LOG(INFO) << "Got File write indication";
  const ossel_message::FileMessage& file = indication->message()->file_message();
  if (!file.has_file_write_indication()) return kLegacyInvalidMessage;
  const ossel_message::FileWriteIndication& write = file.file_write_indication();
  if (write.has_old_data() && !write.old_data().empty()) {
    LOG(ERROR) << "Old FileWriteIndication is no longer supported";
    return kLegacyInvalidMessage;
  }
  if (!NamesDirectoryAndFile(write, "FileWriteIndication")) return kLegacyInvalidMessage;
  LOG(INFO) << StringPrintf("file dir: %d and name: %s", write.file_dir(),
                            Escaped(write.file_name()).c_str());
  // No initializer is needed because WriteFileChunk sets the verdict first thing. The verdict is
  // then discarded.
  ossel_message::FileMessageResult file_result;
  return WriteFileChunk(ChunkOf(write), /*indication=*/true, &file_result);
}

int OsselServiceHandler::OnReceiveEventInsightIndication(KestoMessage* indication) {
  LOG(INFO) << "Got event insight log indication";
  const ossel_message::EventMessage& event = indication->message()->event_message();
  // A message without a batch is treated as an empty one, so no entries are decoded and the trace
  // recording still runs.
  const ossel_message::PushEventsRequest& batch =
      event.has_push_events_request() ? event.push_events_request()
                                      : ossel_message::PushEventsRequest::default_instance();
  // Built at the first batch and kept: the database comes with the modem image.
  if (detokenizer_ == nullptr) {
    // The token database path is resolved under the root path once. Later batches reuse this
    // decoder.
    detokenizer_ = std::make_unique<vems::event_insight::Detokenizer>(
        corvane::RootPath(vems::event_insight::kTokenDatabasePath));
  }
  for (const ossel_message::EventEntry& entry : batch.events()) {
    const std::string& bytes = entry.encoded_message();
    const pw::Result<std::string> text = detokenizer_->Detokenize(
        pw::ConstByteSpan(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    // Entries that fail to decode are skipped without a log line.
    if (text.ok()) {
      LOG(DEBUG) << StringPrintf("[TEA] Tea modem message: %s", Escaped(*text).c_str());
    }
  }
  // The whole batch is recorded as trace events, whether or not its entries decoded.
  RecordPerfettoTraceEvents(batch);
  return kLegacyOk;
}

bool OsselServiceHandler::IsModemOnline() const {
  // With no callback given, the modem counts as online.
  return !options_.is_modem_online || options_.is_modem_online();
}

}  // namespace norrel_modem::kesto
