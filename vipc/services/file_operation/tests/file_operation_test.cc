// The modem's small files as the modem sees them: each method's answer, the file it leaves and
// the lines it logs, for every outcome the service has.
#include "corvane_platform/vipc/services/file_operation/file_operation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/scoped_file_size_limit.h"
#include "corvane/test_root.h"
#include "corvane_testing/log_capture.h"
#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"
#include "pw_rpc/raw/test_method_context.h"

namespace vems::file_operation {
namespace {

using norrel_modem::corvane_platform_core::testing::LogCapture;

// The service's own paths for kMds and kSim; root_.Path gives where the test itself reaches them.
constexpr char kMds[] = "/data/vendor/radio/mds/";
constexpr char kSim[] = "/data/vendor/radio/sim/";

// Every service of this file is built here, so what it is built with is set in one place.
template <typename Context>
std::unique_ptr<Context> MakeContext() {
  return std::make_unique<Context>();
}

// A view over the text's bytes, NULs included, used for requests and responses alike.
pw::ConstByteSpan Bytes(std::string_view text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

// A request's fields by number; a field left unset is not sent.
struct Field {
  uint32_t number;
  std::optional<uint32_t> varint;
  std::optional<std::string> bytes;
};

// Fields are written in vector order, and a Field with both parts set writes its varint before its
// bytes. The 8192-byte buffer holds the largest request here, a 4001-byte data field, and the
// EXPECT catches any overflow.
std::string Encode(const std::vector<Field>& fields) {
  std::vector<std::byte> buffer(8192);
  pw::protobuf::MemoryEncoder encoder(buffer);
  for (const Field& field : fields) {
    if (field.varint) encoder.WriteUint32(field.number, *field.varint).IgnoreError();
    if (field.bytes) encoder.WriteBytes(field.number, Bytes(*field.bytes)).IgnoreError();
  }
  EXPECT_TRUE(encoder.status().ok());
  return std::string(reinterpret_cast<const char*>(encoder.data()), encoder.size());
}

// What one call answered and what it left behind.
struct Outcome {
  pw::Status status;
  std::string response;
};

// Each call gets a fresh context, and so a fresh service with the default access. The handlers
// finish before returning, so done() must already be true.
template <typename Context>
Outcome Call(const std::string& request) {
  std::unique_ptr<Context> context = MakeContext<Context>();
  context->call(Bytes(request));
  EXPECT_TRUE(context->done());
  return {context->status(), context->response()};
}

using WriteContext = PW_RAW_TEST_METHOD_CONTEXT(RpcService, Write);
using WriteIndicationContext = PW_RAW_TEST_METHOD_CONTEXT(RpcService, WriteIndication);
using AppendContext = PW_RAW_TEST_METHOD_CONTEXT(RpcService, Append);
using ReadContext = PW_RAW_TEST_METHOD_CONTEXT(RpcService, Read);

// A file set up before the call, and what the test expects of it afterwards (nullopt: absent).
struct FileCase {
  const char* what;
  std::optional<std::string> before;
  // nullopt means the directory field is not sent at all.
  std::optional<uint32_t> directory;
  std::string name;
  // Sent as given by Write and WriteIndication; Append always writes with offset 0.
  uint32_t offset;
  std::string data;
  pw::Status status;
  std::optional<std::string> after;
  std::vector<std::string> lines;  // each logged, with the method's prefix for "%"
  size_t size_limit = 0;           // a full disk after this many bytes of any file
};

class FileOperationTest : public ::testing::Test {
 protected:
  // Only kMds and kSim are created, so the replay directory is missing in every case and its
  // requests fail to open.
  FileOperationTest() {
    root_.MakeDirs(kMds);
    root_.MakeDirs(kSim);
  }

  // The one file of every case, in the MDS directory.
  std::string Path() const { return root_.Path(std::string(kMds) + "f"); }
  // The file is removed first, so a case whose before is nullopt starts with no file even after an
  // earlier case created one.
  void SetUpFile(const std::optional<std::string>& content) const {
    std::filesystem::remove(Path());
    if (content) root_.WriteFile(std::string(kMds) + "f", *content);
  }
  std::optional<std::string> FileNow() const {
    if (!std::filesystem::exists(Path())) return std::nullopt;
    return root_.ReadFile(std::string(kMds) + "f");
  }
  // Every entry of both directories: a refused request touches none.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const char* dir : {kMds, kSim}) {
      // Recursive, so an entry made in a subdirectory is counted too.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.Path(dir))) {
        out.push_back(entry.path().string());
      }
    }
    return out;
  }

  // The file is reset and the entries are taken before the call, so the INVALID_ARGUMENT check
  // compares against this case's own start. The size limit covers only the call, which leaves
  // setup and the checks below unlimited.
  template <typename Context>
  void Run(const FileCase& c, const std::string& request, std::string_view prefix) {
    SCOPED_TRACE(std::string(prefix) + " " + c.what);
    SetUpFile(c.before);
    const std::vector<std::string> entries = Entries();
    log_.Clear();
    Outcome outcome;
    {
      std::optional<corvane::testing::ScopedFileSizeLimit> limit;
      if (c.size_limit != 0) {
        limit.emplace(c.size_limit);
        ASSERT_TRUE(limit->ok());
      }
      outcome = Call<Context>(request);
    }
    EXPECT_EQ(outcome.status, c.status);
    // Write, WriteIndication and Append never answer with a payload, whatever the status.
    EXPECT_EQ(outcome.response, "");
    EXPECT_EQ(FileNow(), c.after);
    if (c.status == pw::Status::InvalidArgument()) {
      EXPECT_EQ(Entries(), entries);
    }
    EXPECT_EQ(log_.Count(std::string(prefix) + " Start"), 1);
    // Only the first '%' is replaced; for example "% Cannot write to a file. Status: NOT_FOUND"
    // becomes "[Append] Cannot write to a file. Status: NOT_FOUND". Each line must appear exactly
    // once.
    for (std::string line : c.lines) {
      if (const size_t at = line.find('%'); at != std::string::npos) {
        line.replace(at, 1, prefix);
      }
      EXPECT_EQ(log_.Count(line), 1) << line;
    }
  }

  corvane::testing::TempRoot root_;
  LogCapture log_;
};

// Letters A to Z repeated over 100 bytes, so a replaced or cut range shows plainly in the result.
const std::string kHundred = [] {
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('A' + i % 26));
  return text;
}();

TEST_F(FileOperationTest, WriteAndWriteIndicationAnswerEveryOutcome) {
  const std::string ten = "0123456789";
  const pw::Status ok = pw::OkStatus();
  const pw::Status invalid = pw::Status::InvalidArgument();
  const pw::Status not_found = pw::Status::NotFound();
  // Traces: writing "xy" at offset 5 into "abc" opens O_RDWR, and pwrite leaves bytes 3 and 4 as a
  // zero gap, giving "abc\0\0xy". Under a 4-byte size limit, the 10-byte write to a new file
  // cannot finish. It is answered INTERNAL and the file is discarded, so after is nullopt.
  const std::vector<FileCase> cases = {
      {"offset 0 replaces the whole file",
       kHundred,
       1,
       "f",
       0,
       ten,
       ok,
       ten,
       {"[WriteFile] Writing a file /data/vendor/radio/mds/f", "[WriteFile] Write bytes size: 10",
        "[WriteFile] Offset: 0", "[WriteFile] Successfully wrote"}},
      {"an offset inside replaces that range only",
       kHundred,
       1,
       "f",
       50,
       ten,
       ok,
       kHundred.substr(0, 50) + ten + kHundred.substr(60),
       {"[WriteFile] Offset: 50"}},
      {"an offset past the end leaves zeros before the data",
       "abc",
       1,
       "f",
       5,
       "xy",
       ok,
       std::string("abc\0\0xy", 7),
       {}},
      {"offset 0 creates a missing file", std::nullopt, 1, "f", 0, ten, ok, ten, {}},
      {"another offset on a missing file",
       std::nullopt,
       1,
       "f",
       5,
       ten,
       not_found,
       std::nullopt,
       {"[WriteFile] Failed to open /data/vendor/radio/mds/f",
        "% Cannot write to a file. Status: NOT_FOUND"}},
      {"a missing directory",
       std::nullopt,
       2,
       "f",
       0,
       ten,
       not_found,
       std::nullopt,
       {"[WriteFile] Failed to open /mnt/vendor/modem_userdata/replay/f"}},
      {"no directory",
       kHundred,
       std::nullopt,
       "f",
       0,
       ten,
       invalid,
       kHundred,
       {"% Cannot write to a file. Status: INVALID_ARGUMENT"}},
      {"an unknown directory", kHundred, 7, "f", 0, ten, invalid, kHundred, {}},
      {"a name that leaves the directory",
       std::nullopt,
       1,
       "../sim/f",
       0,
       ten,
       invalid,
       std::nullopt,
       {}},
      {"a name with a NUL",
       std::nullopt,
       1,
       std::string("f\0x", 3),
       0,
       ten,
       invalid,
       std::nullopt,
       {}},
      {"a file this write created and could not fill is removed",
       std::nullopt,
       1,
       "f",
       0,
       ten,
       pw::Status::Internal(),
       std::nullopt,
       {"[WriteFile] Badbit while writing a file", "% Cannot write to a file. Status: INTERNAL"},
       4},
  };
  // Field numbers follow WriteRequest: 3 offset, 4 data, 6 name and 5 directory. Both methods get
  // the same request and case, and Run resets the file between them.
  for (const FileCase& c : cases) {
    std::vector<Field> fields = {{3, c.offset, {}}, {4, {}, c.data}, {6, {}, c.name}};
    if (c.directory) fields.push_back({5, c.directory, {}});
    const std::string request = Encode(fields);
    Run<WriteContext>(c, request, "[Write]");
    Run<WriteIndicationContext>(c, request, "[WriteIndication]");
  }
}

TEST_F(FileOperationTest, AppendAnswersEveryOutcome) {
  const pw::Status ok = pw::OkStatus();
  const pw::Status invalid = pw::Status::InvalidArgument();
  // Under a 5-byte limit, appending "defgh" to "abc" would reach 8 bytes, so the append fails and
  // the file stays "abc". Under a 2-byte limit on a new file, the created file is removed.
  const std::vector<FileCase> cases = {
      {"appends to the file",
       "abc",
       1,
       "f",
       0,
       "def",
       ok,
       "abcdef",
       {"[WriteFile] Writing a file /data/vendor/radio/mds/f", "[WriteFile] Write bytes size: 3",
        "[WriteFile] Offset: 0", "[WriteFile] Successfully wrote"}},
      {"creates a missing file", std::nullopt, 1, "f", 0, "def", ok, "def", {}},
      {"a missing directory",
       std::nullopt,
       2,
       "f",
       0,
       "def",
       pw::Status::NotFound(),
       std::nullopt,
       {"[WriteFile] Failed to open /mnt/vendor/modem_userdata/replay/f",
        "% Cannot write to a file. Status: NOT_FOUND"}},
      {"no directory",
       "abc",
       std::nullopt,
       "f",
       0,
       "def",
       invalid,
       "abc",
       {"% Cannot write to a file. Status: INVALID_ARGUMENT"}},
      {"an unknown directory", "abc", 5, "f", 0, "def", invalid, "abc", {}},
      {"a name that leaves the directory",
       std::nullopt,
       4,
       "../mds/f",
       0,
       "def",
       invalid,
       std::nullopt,
       {}},
      {"a failed append is taken back",
       "abc",
       1,
       "f",
       0,
       "defgh",
       pw::Status::Internal(),
       "abc",
       {"[WriteFile] Badbit while writing a file", "% Cannot write to a file. Status: INTERNAL"},
       5},
      {"a file this append created and could not fill is removed",
       std::nullopt,
       1,
       "f",
       0,
       "defgh",
       pw::Status::Internal(),
       std::nullopt,
       {"[WriteFile] Badbit while writing a file", "% Cannot write to a file. Status: INTERNAL"},
       2},
  };
  // AppendRequest numbers: 1 data, 3 name and 2 directory. The case's offset is not sent, and the
  // log shows Offset: 0 because Append always passes 0.
  for (const FileCase& c : cases) {
    std::vector<Field> fields = {{1, {}, c.data}, {3, {}, c.name}};
    if (c.directory) fields.push_back({2, c.directory, {}});
    Run<AppendContext>(c, Encode(fields), "[Append]");
  }
}

// Requests the decoder refuses are answered with its status before any file is named.
TEST_F(FileOperationTest, UndecodableRequestsAnswerTheDecodersStatus) {
  // One past each bound, a 41-character name and 4001 bytes of data, each refused with
  // RESOURCE_EXHAUSTED.
  const std::string long_name(kMaxFileNameSize + 1, 'n');
  const std::string too_much(kMaxDataSize + 1, 'd');
  struct Case {
    const char* what;
    Outcome (*call)(const std::string&);
    const char* prefix;
    std::string request;
    pw::Status status;
  };
  const Case cases[] = {
      {"a name over its bound", &Call<WriteContext>, "[Write]",
       Encode({{5, 1, {}}, {6, {}, long_name}}), pw::Status::ResourceExhausted()},
      {"data over its bound", &Call<WriteIndicationContext>, "[WriteIndication]",
       Encode({{5, 1, {}}, {6, {}, "f"}, {4, {}, too_much}}), pw::Status::ResourceExhausted()},
      // Field 4, five bytes announced and two sent.
      {"a field cut short", &Call<WriteContext>, "[Write]",
       "\x22\x05"
       "ab",
       pw::Status::DataLoss()},
      {"a name over its bound", &Call<AppendContext>, "[Append]",
       Encode({{2, 1, {}}, {3, {}, long_name}}), pw::Status::ResourceExhausted()},
      {"a name over its bound", &Call<ReadContext>, "[Read]",
       Encode({{3, 1, {}}, {4, {}, long_name}}), pw::Status::ResourceExhausted()},
      {"a field cut short", &Call<ReadContext>, "[Read]",
       "\x22\x05"
       "ab",
       pw::Status::DataLoss()},
  };
  // The call function pointer picks the method, so one loop drives all four contexts.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " " + c.what);
    log_.Clear();
    EXPECT_EQ(c.call(c.request).status, c.status);
    EXPECT_EQ(
        log_.Count(std::string(c.prefix) + " Message cannot be decoded. Status: " + c.status.str()),
        1);
    // No [WriteFile] or [ReadFile] line means the request stopped at decoding, before any path was
    // built.
    EXPECT_EQ(log_.Count("[WriteFile]") + log_.Count("[ReadFile]"), 0);
  }
  // None of these calls created anything in either directory.
  EXPECT_TRUE(Entries().empty());
}

// The `data` of a read's answer; nullopt when the field is absent. `result` must be 0.
std::optional<std::string> ReadData(const std::string& response) {
  pw::protobuf::Decoder decoder(Bytes(response));
  std::optional<std::string> data;
  while (decoder.Next().ok()) {
    if (decoder.FieldNumber() == 1) {
      // Starts at 1, so a failed ReadUint32 cannot pass as the expected 0.
      uint32_t result = 1;
      EXPECT_TRUE(decoder.ReadUint32(&result).ok());
      EXPECT_EQ(result, 0u);
    } else if (decoder.FieldNumber() == 2) {
      pw::ConstByteSpan bytes;
      EXPECT_TRUE(decoder.ReadBytes(&bytes).ok());
      // A repeated field 2 overwrites the earlier one, so the last is returned.
      data.emplace(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
  }
  return data;
}

TEST_F(FileOperationTest, ReadAnswersEveryOutcome) {
  // 500 bytes over the cap, so a full read is cut from 4595 to 4095.
  const std::string big(kMaxReadDataSize + 500, 'b');
  root_.WriteFile(std::string(kMds) + "f", kHundred);
  root_.WriteFile(std::string(kMds) + "big", big);
  root_.WriteFile(std::string(kSim) + "f", "sim");
  // A FIFO with no writer: a blocking open or read of it would hang this test, so the case below
  // returning ABORTED shows it is refused.
  ASSERT_EQ(mkfifo(root_.Path(std::string(kMds) + "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    uint32_t directory;
    std::string name;
    uint32_t size;
    uint32_t offset;
    pw::Status status;
    std::optional<std::string> data;  // the answer's data field; nullopt: an empty payload
    std::vector<std::string> lines;
  };
  const pw::Status ok = pw::OkStatus();
  // Traces: size 0 at offset 10 gives count 0 and an answer whose data field is present and empty.
  // Offset 0xffffffff is past the 100 bytes and gives FAILED_PRECONDITION. Directory 0 is kUnknown
  // and gives INVALID_ARGUMENT.
  const Case cases[] = {
      {"more than the file holds",
       1,
       "f",
       1000,
       0,
       ok,
       kHundred,
       {"[ReadFile] File path: /data/vendor/radio/mds/f", "[ReadFile] Requested read size: 1000",
        "[ReadFile] Offset: 0", "[ReadFile] File size: 100", "[ReadFile] Read size: 100",
        "[ReadFile] Successfully read"}},
      {"the last byte", 1, "f", 1000, 99, ok, kHundred.substr(99), {}},
      {"a range inside", 1, "f", 10, 20, ok, kHundred.substr(20, 10), {}},
      {"nothing at a valid offset", 1, "f", 0, 10, ok, "", {"[ReadFile] Read size: 0"}},
      {"the other directory", 4, "f", 10, 0, ok, "sim", {}},
      {"more than one answer carries",
       1,
       "big",
       static_cast<uint32_t>(big.size()),
       0,
       ok,
       big.substr(0, kMaxReadDataSize),
       {"[ReadFile] Read size 4595 cut to 4095"}},
      {"at the end",
       1,
       "f",
       10,
       100,
       pw::Status::FailedPrecondition(),
       std::nullopt,
       {"[ReadFile] Failed to read a file",
        "[Read] File cannot be read. Status: FAILED_PRECONDITION"}},
      {"past the end", 1, "f", 10, 0xffffffff, pw::Status::FailedPrecondition(), std::nullopt, {}},
      {"a missing file",
       1,
       "missing",
       10,
       0,
       pw::Status::Aborted(),
       std::nullopt,
       {"[ReadFile] Failed to open /data/vendor/radio/mds/missing",
        "[Read] File cannot be read. Status: ABORTED"}},
      {"a FIFO is not waited on", 1, "fifo", 10, 0, pw::Status::Aborted(), std::nullopt, {}},
      {"a missing directory", 2, "f", 10, 0, pw::Status::Aborted(), std::nullopt, {}},
      {"no directory",
       0,
       "f",
       10,
       0,
       pw::Status::InvalidArgument(),
       std::nullopt,
       {"[Read] File cannot be read. Status: INVALID_ARGUMENT"}},
      {"an unknown directory", 9, "f", 10, 0, pw::Status::InvalidArgument(), std::nullopt, {}},
      {"a name that leaves the directory",
       4,
       "../mds/f",
       10,
       0,
       pw::Status::InvalidArgument(),
       std::nullopt,
       {}},
  };
  // The directory is always sent here, even as 0, since ReadRequest's directory is not optional.
  // On failure the answer must be empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    const Outcome outcome = Call<ReadContext>(
        Encode({{1, c.size, {}}, {2, c.offset, {}}, {3, c.directory, {}}, {4, {}, c.name}}));
    EXPECT_EQ(outcome.status, c.status);
    if (c.data) {
      EXPECT_EQ(ReadData(outcome.response), c.data);
    } else {
      EXPECT_EQ(outcome.response, "");
    }
    EXPECT_EQ(log_.Count("[Read] Start"), 1);
    for (const std::string& line : c.lines) {
      EXPECT_EQ(log_.Count(line), 1) << line;
    }
  }
  // No read, whether it succeeded or not, changed the file.
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + "f"), kHundred);
}

}  // namespace
}  // namespace vems::file_operation
