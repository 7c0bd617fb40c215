// The remote file system's Write streams and Delete calls as the modem sees them: the answer, the
// files left behind and the lines logged, for every outcome each method has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/scoped_file_size_limit.h"
#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/remote_file_system/proto/remote_file_system.pb.h"
#include "corvane_platform/vipc/services/remote_file_system/remote_file_system.h"
#include "corvane_testing/log_capture.h"
#include "pw_rpc/raw/test_method_context.h"

namespace vems::remote_file_system {
namespace {

using namespace std::chrono_literals;
using norrel_modem::corvane_platform_core::testing::LogCapture;
using WriteContext = PW_RAW_TEST_METHOD_CONTEXT(RemoteFileSystemService, Write);
using DeleteContext = PW_RAW_TEST_METHOD_CONTEXT(RemoteFileSystemService, Delete);

// Table lists this path as the daemon's own, and the fixture gives it content. Both Write and
// Delete are expected to answer NOT_FOUND for it and leave it as it was.
constexpr char kPidFile[] = "/data/vendor/radio/corvane_platform_pid";

// The platform's rows, with the pid file as the daemon's own.
const norrel_modem::corvane_platform_core::FileAccess& Table() {
  using norrel_modem::corvane_platform_core::FileAccess;
  // Function-local static, built on first use and shared by every context. The pointer passed as
  // .access therefore stays valid for the life of the test program.
  static const FileAccess table(FileAccess::PlatformRows(), {{kPidFile}});
  return table;
}

// Every service of this file is built here, so what it is built with is set in one place.
template <typename Context>
std::unique_ptr<Context> MakeContext() {
  // Each call builds a fresh service with its own context, so no stream or call state carries over
  // from one case to the next.
  return std::make_unique<Context>(
      RemoteFileSystemOptions{.finish_retry_delay = 1ms, .access = &Table()});
}
// Field 3 announces five bytes and brings two.
constexpr char kCutShort[] =
    "\x1a\x05"
    "ab";

// Views the string's characters without copying them. In Bytes(Encode(m)) the temporary string
// lives until the end of the full expression, which covers the send.
pw::ConstByteSpan Bytes(std::string_view text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

// One client message. An empty append means the field is left out of the encoded request entirely,
// which is not the same as sending false.
struct Message {
  std::string path;
  std::string payload;
  std::optional<bool> append;
};

// set_append is only called when the optional holds a value. The {} messages in the tables
// therefore test a request that has no append field at all.
std::string Encode(const Message& m) {
  RemoteFileSystemRequest request;
  request.set_file_path(m.path);
  request.set_payload(m.payload);
  if (m.append) request.set_append(*m.append);
  return request.SerializeAsString();
}

// gtest builds a new fixture for each TEST_F, so every test gets its own temporary root and log
// capture.
class RemoteFileSystemWriteDeleteTest : public ::testing::Test {
 protected:
  RemoteFileSystemWriteDeleteTest() {
    // Writes below /data/rfs can succeed, while /data/missing stays absent for the
    // missing-directory case.
    root_.MakeDirs("/data/rfs");
    root_.WriteFile(kPidFile, "4242");
  }

  // Every regular file below the root with its content.
  std::map<std::string, std::string> Files() const {
    // Keyed by device path: with root "/tmp/x", the entry "/tmp/x/data/rfs/f" becomes
    // "/data/rfs/f", which is the form ReadFile takes.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.dir())) {
      // is_regular_file follows links. Without the is_symlink check, /data/rfs/link would show up
      // as a second copy of its target.
      if (entry.is_regular_file() && !entry.is_symlink()) {
        const std::string device = entry.path().string().substr(root_.dir().size());
        files[device] = root_.ReadFile(device);
      }
    }
    return files;
  }

  // Every entry below the root (links themselves), sorted.
  std::vector<std::string> Entries() const {
    // Holds full host paths, directories included. The iterator does not descend through directory
    // links, so /data/linked appears once and is not expanded.
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.dir())) {
      out.push_back(entry.path().string());
    }
    // Sorting makes the before and after snapshots comparable whatever order the iterator returns
    // them in.
    std::sort(out.begin(), out.end());
    return out;
  }

  corvane::testing::TempRoot root_;
  LogCapture log_;
};

// Returns nullopt only when the bytes fail to parse. An empty response parses to a written_size of
// 0.
std::optional<uint32_t> WrittenSize(const std::string& response) {
  RemoteFileSystemWriteResponse parsed;
  if (!parsed.ParseFromString(response)) return std::nullopt;
  return parsed.written_size();
}

TEST_F(RemoteFileSystemWriteDeleteTest, WriteStreamsAnswerEveryOutcome) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> before;  // files put in place first
    std::vector<Message> messages;
    pw::Status status;
    std::optional<uint32_t> written;             // the answer's written_size; nullopt: no payload
    std::map<std::string, std::string> changed;  // files whose content the stream changed
    std::vector<std::string> lines;
    // Zero means no limit is applied for the case.
    size_t size_limit = 0;  // a full disk after this many bytes of any file
  };
  const Case cases[] = {
      {"appends add every payload",
       {},
       {{"/data/rfs/f", "aa", true}, {"/data/rfs/f", "bb", true}, {"/data/rfs/f", "cc", true}},
       pw::OkStatus(),
       6,
       {{"/data/rfs/f", "aabbcc"}},
       {"[RemoteFileSystem] Got write stream!", "[RemoteFileSystem] write File path: /data/rfs/f",
        "[RemoteFileSystem] data size: 2", "[RemoteFileSystem] is append: 1",
        "[RemoteFileSystem] Successfully wrote.",
        "[RemoteFileSystem] The client has finished writing, send the "
        "RemoteFileSystemWriteResponse to the client."}},
      {"a message without append replaces what came before",
       {},
       {{"/data/rfs/f", "aa", true}, {"/data/rfs/f", "bb", true}, {"/data/rfs/f", "cc", {}}},
       pw::OkStatus(),
       6,
       {{"/data/rfs/f", "cc"}},
       {"[RemoteFileSystem] is append: 0"}},
      {"append false replaces a file",
       {{"/data/rfs/f", "old content"}},
       {{"/data/rfs/f", "new", false}},
       pw::OkStatus(),
       3,
       {{"/data/rfs/f", "new"}},
       {"[RemoteFileSystem] Requested write file path /data/rfs/f"}},
      {"a stream without messages", {}, {}, pw::OkStatus(), 0, {}, {}},
      {"a missing directory ends the stream at once",
       {},
       {{"/data/rfs/f", "aa", true}, {"/data/missing/f", "bb", true}, {"/data/rfs/g", "cc", true}},
       pw::Status::NotFound(),
       std::nullopt,
       {{"/data/rfs/f", "aa"}},
       {"[RemoteFileSystem] Failed to open /data/missing/f"}},
      {"a relative path",
       {},
       {{"data/rfs/f", "aa", true}},
       pw::Status::InvalidArgument(),
       std::nullopt,
       {},
       {"[RemoteFileSystem] Refused file path data/rfs/f"}},
      {"a path with a parent component",
       {},
       {{"/data/rfs/../f", "aa", {}}},
       pw::Status::InvalidArgument(),
       std::nullopt,
       {},
       {"[RemoteFileSystem] Refused file path /data/rfs/../f"}},
      {"the daemon's own state",
       {},
       {{kPidFile, "1", {}}},
       pw::Status::NotFound(),
       std::nullopt,
       {},
       {"[RemoteFileSystem] Failed to open /data/vendor/radio/corvane_platform_pid"}},
      {"a failed replacement keeps the old file",
       {{"/data/rfs/f", "old"}},
       {{"/data/rfs/f", "0123456789", {}}},
       pw::Status::DataLoss(),
       std::nullopt,
       {},
       {"[RemoteFileSystem] Failed to write a file"},
       4},
      {"a failed append is taken back",
       {{"/data/rfs/f", "old"}},
       {{"/data/rfs/f", "0123456789", true}},
       pw::Status::DataLoss(),
       std::nullopt,
       {},
       {"[RemoteFileSystem] Failed to write a file"},
       6},
  };
  // Cases run in order over one root. Each case removes the files it created or changed before the
  // next case begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The before files are written ahead of the snapshot, so they count as unchanged unless
    // changed names them.
    for (const auto& [path, content] : c.before) root_.WriteFile(path, content);
    // The expected tree is the snapshot with the changed files laid over it. Any other file that
    // the stream creates or alters makes the Files comparison fail.
    std::map<std::string, std::string> expected = Files();
    for (const auto& [path, content] : c.changed) expected[path] = content;
    // Clearing the capture means that only this case's lines are counted.
    log_.Clear();
    std::unique_ptr<WriteContext> context = MakeContext<WriteContext>();
    context->call();
    {
      // The limit covers the sends alone and is lifted when the block ends, before the stream end
      // and the read-back. For example, with a limit of 4, replacing "old" with "0123456789" must
      // answer DATA_LOSS and still leave "old".
      std::optional<corvane::testing::ScopedFileSizeLimit> limit;
      if (c.size_limit != 0) {
        limit.emplace(c.size_limit);
        // ASSERT ends the whole test, rather than checking a case that would have run without the
        // full disk.
        ASSERT_TRUE(limit->ok());
      }
      for (const Message& m : c.messages) context->SendClientStream(Bytes(Encode(m)));
    }
    context->SendClientStreamEnd();
    EXPECT_EQ(context->status(), c.status);
    // The response is only parsed when a payload is expected. Otherwise nullopt is compared with
    // nullopt, and the response is checked below to be empty.
    EXPECT_EQ(c.written.has_value() ? WrittenSize(context->response()) : std::nullopt, c.written);
    if (!c.written) {
      EXPECT_EQ(context->response(), "");
    }
    EXPECT_EQ(Files(), expected);
    for (const std::string& line : c.lines) {
      // At least once, because some lines repeat within a stream: "data size: 2" is logged for
      // each of three messages.
      EXPECT_GE(log_.Count(line), 1) << line;
    }
    // filesystem::remove returns false without throwing for a path that is already gone, such as a
    // file whose replacement failed.
    for (const auto& [path, content] : c.changed) std::filesystem::remove(root_.Path(path));
    for (const auto& [path, content] : c.before) std::filesystem::remove(root_.Path(path));
  }
}

// Each stream counts what went through it, though they write side by side.
TEST_F(RemoteFileSystemWriteDeleteTest, StreamsOpenTogetherKeepTheirOwnTotals) {
  std::unique_ptr<WriteContext> context = MakeContext<WriteContext>();
  // Each call() opens another stream on the same context and returns its id, which the later sends
  // and checks use to address it.
  const uint32_t first = context->call();
  const uint32_t second = context->call();
  context->SendClientStream(first, Bytes(Encode({"/data/rfs/a", "aaa", true})));
  context->SendClientStream(second, Bytes(Encode({"/data/rfs/b", "bb", true})));
  context->SendClientStream(first, Bytes(Encode({"/data/rfs/a", "a", true})));
  context->SendClientStreamEnd(second);
  EXPECT_EQ(context->status(second), pw::OkStatus());
  // The second stream counts only its own two bytes, even though the first stream wrote three
  // bytes to another file in between.
  EXPECT_EQ(WrittenSize(context->response(second)), 2u);
  EXPECT_FALSE(context->done(first));
  // A third stream opens after the second ended: the first's callbacks still find their entry.
  const uint32_t third = context->call();
  context->SendClientStream(first, Bytes(Encode({"/data/rfs/a", "aaaa", true})));
  context->SendClientStreamEnd(first);
  EXPECT_EQ(context->status(first), pw::OkStatus());
  // The first stream's total of 8 is 3 + 1 + 4, and the file holds exactly those eight bytes.
  EXPECT_EQ(WrittenSize(context->response(first)), 8u);
  EXPECT_EQ(root_.ReadFile("/data/rfs/a"), "aaaaaaaa");
  // The third stream was only opened, so it is still running.
  EXPECT_FALSE(context->done(third));
}

// A client that gives up its stream ends it; the error is logged.
TEST_F(RemoteFileSystemWriteDeleteTest, AStreamErrorIsLogged) {
  std::unique_ptr<WriteContext> context = MakeContext<WriteContext>();
  context->call();
  context->SendClientStream(Bytes(Encode({"/data/rfs/f", "aa", true})));
  // The client's error ends the stream without a stream end.
  context->SendClientError(pw::Status::Cancelled());
  EXPECT_EQ(log_.Count("[RemoteFileSystem] write stream error: CANCELLED"), 1);
  // Nothing more is written through the ended stream.
  context->SendClientStream(Bytes(Encode({"/data/rfs/f", "bb", true})));
  // Only the message sent before the error reached the file.
  EXPECT_EQ(root_.ReadFile("/data/rfs/f"), "aa");
}

TEST_F(RemoteFileSystemWriteDeleteTest, DeleteAnswersEveryOutcome) {
  root_.MakeDirs("/data/rfs/dir");
  // An absolute host link to /data/rfs/target, which the loop writes before every case.
  ASSERT_EQ(symlink(root_.Path("/data/rfs/target").c_str(), root_.Path("/data/rfs/link").c_str()),
            0);
  // A relative link, so /data/linked/target resolves to /data/rfs/target. Delete must answer
  // NOT_FOUND and leave the target in place.
  ASSERT_EQ(symlink("rfs", root_.Path("/data/linked").c_str()), 0);
  // Sets only file_path; Delete is given no other field.
  auto request = [](const std::string& path) {
    RemoteFileSystemRequest r;
    r.set_file_path(path);
    return r.SerializeAsString();
  };
  struct Case {
    const char* what;
    std::string request;
    pw::Status status;
    std::string gone;  // the device path the call removed, if any
    // Empty means no particular line is checked for that case.
    std::string line;
  };
  const Case cases[] = {
      {"a file", request("/data/rfs/f"), pw::OkStatus(), "/data/rfs/f",
       "[RemoteFileSystem] Requested delete file path /data/rfs/f"},
      {"a missing file", request("/data/rfs/missing"), pw::Status::NotFound(), "", ""},
      {"a link, never its target", request("/data/rfs/link"), pw::OkStatus(), "/data/rfs/link", ""},
      {"a file through a linked directory", request("/data/linked/target"), pw::Status::NotFound(),
       "", ""},
      {"a directory", request("/data/rfs/dir"), pw::Status::NotFound(), "", ""},
      {"the daemon's own state", request(kPidFile), pw::Status::NotFound(), "", ""},
      {"a relative path", request("data/rfs/f"), pw::Status::InvalidArgument(), "",
       "[RemoteFileSystem] Refused file path data/rfs/f"},
      {"a path with a parent component", request("/data/rfs/dir/../target"),
       pw::Status::InvalidArgument(), "", ""},
      {"a request that does not parse", kCutShort, pw::Status::InvalidArgument(), "",
       "[RemoteFileSystem] Message cannot be decoded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are rewritten on every pass, since the "a file" case deletes f and the later
    // cases expect it to be there.
    root_.WriteFile("/data/rfs/f", "f");
    root_.WriteFile("/data/rfs/target", "target");
    std::vector<std::string> present = Entries();
    log_.Clear();
    std::unique_ptr<DeleteContext> context = MakeContext<DeleteContext>();
    context->call(Bytes(c.request));
    EXPECT_EQ(context->status(), c.status);
    // Delete answers with an empty payload for every outcome, success included.
    EXPECT_EQ(context->response(), "");
    // Logged exactly once even for a request that cannot be decoded, so the receipt is logged
    // before parsing.
    EXPECT_EQ(log_.Count("[RemoteFileSystem] Got delete request!"), 1);
    if (!c.line.empty()) {
      EXPECT_EQ(log_.Count(c.line), 1) << c.line;
    }
    // Only the removed entry leaves the expectation. For the link case, the target must still be
    // among the entries afterwards.
    if (!c.gone.empty()) std::erase(present, root_.Path(c.gone));
    EXPECT_EQ(Entries(), present);
    if (c.gone == "/data/rfs/link") {  // put back for the next case
      ASSERT_EQ(
          symlink(root_.Path("/data/rfs/target").c_str(), root_.Path("/data/rfs/link").c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace vems::remote_file_system
