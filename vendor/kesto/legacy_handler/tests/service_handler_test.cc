// The modem's requests and indications on the legacy link, served by the legacy service handler
// in a root of their own.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/core/file_access.h"
#include "corvane_platform/legacy_handler/message_server_legacy.h"
#include "corvane_platform/legacy_handler/ossel_file_directory.h"
#include "corvane_testing/log_capture.h"
#include "legacy_node.h"
#include "legacy_server_test.h"
#include "token_db_builder.h"

// Chunks name only the fields each case is about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace norrel_modem::kesto {
namespace {

using ossel_message::OsselMessage;
using testing::Sent;

// Target directory of chunks in the default directory; the MDS paths in the expected log lines lie
// under it.
constexpr char kMds[] = "/data/vendor/radio/mds/";
// The SIM file directory; reads with directory 4 find their files here.
constexpr char kSim[] = "/data/vendor/radio/sim/";
// Default location of UE-capability copies, read for directory 3.
constexpr char kUecap[] = "/vendor/firmware/uecapconfig/";
// Default OTA location of UE-capability copies, weighed against the default copy by version.
constexpr char kOta[] = "/data/vendor/radio/ota_uecap/";
// The token database path, read when the first batch of trace events arrives.
constexpr char kTokenDatabase[] = "/mnt/vendor/modem_img/images/default/pw_token_db";
// The stamp written after each extended log line: month-day, the time to the millisecond, then a
// newline.
constexpr char kTimeLine[] = R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\n)";

// The permission bits of a file, special bits included, or 0 when stat fails, so a missing file
// matches no expected mode.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Builds a message header; a token is set only when given, so indications carry none.
OsselMessage Envelope(int type, PayloadCase id, std::optional<uint32_t> token = std::nullopt) {
  OsselMessage m;
  m.set_type(static_cast<ossel_message::OsselMessageType>(type));
  m.set_message_id(id);
  if (token) m.set_token(*token);
  return m;
}

// Requests default to token 40.
OsselMessage Request(PayloadCase id, uint32_t token = 40) {
  return Envelope(ossel_message::OSSEL_MESSAGE_TYPE_REQUEST, id, token);
}

OsselMessage Indication(PayloadCase id) {
  return Envelope(ossel_message::OSSEL_MESSAGE_TYPE_INDICATION, id);
}

// One chunk of a transfer: max is the whole file's size and offset where the chunk goes; by
// default a chunk is for cfg.bin in the MDS directory.
struct Chunk {
  int dir = ossel_message::FILE_DIRECTORY_MDS;
  std::string name = "cfg.bin";
  std::string data;
  uint32_t max = 0;
  uint32_t offset = 0;
};

// Requests and indications carry a chunk the same way.
template <typename Write>
void FillChunk(const Chunk& c, Write* w) {
  // Write requests and write indications share these setters, so one template fills either.
  w->set_file_dir(static_cast<ossel_message::FileDirectory>(c.dir));
  w->set_file_name(c.name);
  w->set_data(c.data);
  w->set_max_data_size(c.max);
  w->set_offset(c.offset);
}

OsselMessage WriteRequest(const Chunk& c, uint32_t token = 40) {
  OsselMessage m = Request(OsselMessage::kFileMessage, token);
  FillChunk(c, m.mutable_file_message()->mutable_file_write_request());
  return m;
}

OsselMessage WriteIndication(const Chunk& c) {
  OsselMessage m = Indication(OsselMessage::kFileMessage);
  FillChunk(c, m.mutable_file_message()->mutable_file_write_indication());
  return m;
}

// A UE-capability file whose header carries `version` (field 1, varint, from byte 1).
std::string UecapFile(uint32_t version, size_t size, char fill = 'x') {
  // 0x08 is the protobuf key of field 1 with the varint wire type.
  std::string bytes(1, '\x08');
  // Seven bits at a time, low bits first, with 0x80 set on every byte but the last: 300 gives 0xAC
  // then 0x02.
  do {
    const uint8_t low = version & 0x7f;
    version >>= 7;
    bytes += static_cast<char>(version != 0 ? (low | 0x80) : low);
  } while (version != 0);
  // Padding with the fill byte reaches the requested size; a header already longer than size is
  // left as it is.
  if (bytes.size() < size) bytes.resize(size, fill);
  return bytes;
}

// The fixture's root gets the MDS, SIM and temporary directories; other directories are made by
// the tests that use them.
class ServiceHandlerTest : public testing::LegacyServerTest {
 protected:
  ServiceHandlerTest() {
    root_.MakeDirs(kMds);
    root_.MakeDirs(kSim);
    root_.MakeDirs(kModemTempFileDir);
  }

  // Delivers a frame; the responses it caused.
  std::vector<OsselMessage> Deliver(const OsselMessage& message, pw::Status expected) {
    // Counting the frames already sent lets the caller see only those this delivery caused.
    const size_t before = Sent(io_).size();
    EXPECT_EQ(testing::Deliver(io_, message), expected);
    std::vector<OsselMessage> sent = Sent(io_);
    return std::vector<OsselMessage>(sent.begin() + static_cast<long>(before), sent.end());
  }
  // A request answered by exactly one response.
  OsselMessage Answer(const OsselMessage& request, pw::Status expected = pw::OkStatus()) {
    std::vector<OsselMessage> responses = Deliver(request, expected);
    EXPECT_EQ(responses.size(), 1u);
    // On a wrong count an empty message comes back, so the caller's checks fail instead of reading
    // past the end.
    return responses.empty() ? OsselMessage() : responses[0];
  }
  // The result inside the file-write response, apart from the envelope's result.
  int WriteResult(const OsselMessage& response) {
    return response.file_message().file_write_response().result();
  }
  // Maps a device path into the test's root.
  std::string Path(const std::string& device_path) const { return root_.Path(device_path); }
  bool Exists(const std::string& device_path) const {
    return std::filesystem::exists(Path(device_path));
  }
};

// ---- Chunked file writes ------------------------------------------------------------------------

TEST_F(ServiceHandlerTest, OneChunkTransferPutsTheFileInPlace) {
  // A chunk at offset 0 whose data fills max completes the transfer at once; the answer carries
  // the request's token 77.
  const OsselMessage response =
      Answer(WriteRequest({.data = "whole file", .max = 10, .offset = 0}, 77));
  EXPECT_EQ(response.type(), ossel_message::OSSEL_MESSAGE_TYPE_RESPONSE);
  EXPECT_EQ(response.token(), 77u);
  EXPECT_EQ(response.result(), ossel_message::OSSEL_RESULT_SUCCESS);
  EXPECT_EQ(WriteResult(response), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + "cfg.bin"), "whole file");
  // The placed file has mode 0666, unlike the 0664 temporary of an unfinished transfer.
  EXPECT_EQ(ModeOf(Path(std::string(kMds) + "cfg.bin")), 0666u);
  // The temporary is gone once the file is in place.
  EXPECT_FALSE(Exists(std::string(kModemTempFileDir) + "cfg.bin"));
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Moved file into target path"));
  // Nothing but the target is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path(kMds)), {}), 1);
}

// Each chunk must start where the temporary file ends; the target keeps its old contents until the
// bytes written reach max.
TEST_F(ServiceHandlerTest, ChunksAccumulateAndAWrongOffsetKeepsThePartialFile) {
  root_.WriteFile(std::string(kSim) + "sim.dat", "old contents");
  const std::string target = std::string(kSim) + "sim.dat";
  const std::string temp = std::string(kModemTempFileDir) + "sim.dat";
  Chunk c{.dir = ossel_message::FILE_DIRECTORY_SIM, .name = "sim.dat", .max = 9};

  c.data = "abc";
  // 3 of 9 bytes: the transfer is under way and the target untouched.
  EXPECT_EQ(WriteResult(Answer(WriteRequest(c))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  EXPECT_EQ(root_.ReadFile(target), "old contents");
  // The temporary of an unfinished transfer has mode 0664.
  EXPECT_EQ(ModeOf(Path(temp)), 0664u);

  // A chunk at another place than where the file ends is refused; the partial file stays.
  c.offset = 4;
  c.data = "xyz";
  // A misplaced chunk gets BAD_OFFSET inside and UNKNOWN in the envelope, and the delivery fails
  // with Internal.
  OsselMessage refused = Answer(WriteRequest(c), pw::Status::Internal());
  EXPECT_EQ(WriteResult(refused), ossel_message::FILE_MESSAGE_RESULT_BAD_OFFSET);
  EXPECT_EQ(refused.result(), ossel_message::OSSEL_RESULT_UNKNOWN);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Bad offset 0x4 comparing to the expected one: 0x3"));
  EXPECT_EQ(root_.ReadFile(temp), "abc");

  // Offset 3 matches the temporary's size, so the transfer goes on.
  c.offset = 3;
  c.data = "def";
  EXPECT_EQ(WriteResult(Answer(WriteRequest(c))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  EXPECT_EQ(root_.ReadFile(target), "old contents");
  c.offset = 6;
  c.data = "ghi";
  EXPECT_EQ(WriteResult(Answer(WriteRequest(c))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  // 3 + 3 + 3 = 9 reaches max: the target is replaced and the temporary removed.
  EXPECT_EQ(root_.ReadFile(target), "abcdefghi");
  EXPECT_FALSE(Exists(temp));
}

// The completed file is copied into place block by block; every byte arrives, in order.
TEST_F(ServiceHandlerTest, AFileLargerThanACopyBlockArrivesWhole) {
  // A repeating 23-letter pattern; 60000 is not a multiple of 23, so each chunk starts at another
  // letter and a chunk put in the wrong place would change the file.
  std::string whole;
  for (int i = 0; i < 300000; ++i) whole += static_cast<char>('a' + i % 23);
  Chunk c{.max = static_cast<uint32_t>(whole.size())};
  // Five chunks of 60000 bytes make up the 300000.
  for (size_t at = 0; at < whole.size(); at += 60000) {
    c.offset = static_cast<uint32_t>(at);
    c.data = whole.substr(at, 60000);
    ASSERT_EQ(WriteResult(Answer(WriteRequest(c))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  }
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + "cfg.bin"), whole);
  // The block copy leaves nothing else in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path(kMds)), {}), 1);
}

// Every transfer in flight keeps a temporary file: at the bound a new one is refused, while those
// already started go on and restart. Only the daemon's transfers count: files it did not make for
// one (its UE-capability copies, anything else) neither count nor are touched.
TEST_F(ServiceHandlerTest, TransfersInFlightAreBounded) {
  // The count of transfers the handler accepts at once; this test fills it exactly.
  constexpr int kBound = 64;
  const std::string temp_dir = kModemTempFileDir;
  // 128 files in the temporary directory that no transfer made; had they counted, the very first
  // transfer below would have been refused.
  for (int i = 0; i < kBound; ++i) {
    root_.WriteFile(temp_dir + "uecap_log_file-" + std::to_string(100 + i), "copy");
    root_.WriteFile(temp_dir + "placed" + std::to_string(i), "placed");
  }
  // Starts 64 transfers; part5 begins at offset 2 with no temporary yet and is still accepted.
  for (int i = 0; i < kBound; ++i) {
    // A chunk past offset 0 without a temporary starts a transfer too.
    Chunk c{.name = "part" + std::to_string(i), .data = "ab", .max = 4, .offset = i == 5 ? 2u : 0u};
    ASSERT_EQ(WriteResult(Answer(WriteRequest(c))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  }
  Chunk extra{.name = "extra", .data = "ab", .max = 4};
  // The 65th transfer is refused with FAILURE and leaves no temporary.
  const OsselMessage refused = Answer(WriteRequest(extra), pw::Status::Internal());
  EXPECT_EQ(WriteResult(refused), ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  EXPECT_EQ(refused.result(), ossel_message::OSSEL_RESULT_UNKNOWN);
  EXPECT_FALSE(Exists(temp_dir + "extra"));
  EXPECT_TRUE(logs_.AnyContains("Too many unfinished file transfers"));
  // Appending to a file the daemon did not start would start a transfer as well.
  Answer(WriteRequest({.name = "placed0", .data = "ab", .max = 10, .offset = 6}),
         pw::Status::Internal());
  // The existing file was not appended to.
  EXPECT_EQ(root_.ReadFile(temp_dir + "placed0"), "placed");

  // A restart at offset 0 of a transfer already in flight is accepted at the bound.
  Chunk restart{.name = "part0", .data = "cd", .max = 4};
  EXPECT_EQ(WriteResult(Answer(WriteRequest(restart))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  // part1 held two bytes; two more at offset 2 reach max 4, so it completes and its place frees.
  Chunk finish{.name = "part1", .data = "yz", .max = 4, .offset = 2};
  EXPECT_EQ(WriteResult(Answer(WriteRequest(finish))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + "part1"), "abyz");
  // One finished, so one more may start; one whose temporary someone removed frees its place.
  EXPECT_EQ(WriteResult(Answer(WriteRequest(extra))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  // extra took the freed place, so extra2 is refused at the bound again.
  Answer(WriteRequest({.name = "extra2", .data = "ab", .max = 4}), pw::Status::Internal());
  // Removing part2's temporary from outside ends that transfer's claim on a place.
  std::filesystem::remove(Path(temp_dir + "part2"));
  EXPECT_EQ(WriteResult(Answer(WriteRequest({.name = "extra2", .data = "ab", .max = 4}))),
            ossel_message::FILE_MESSAGE_RESULT_SUCCESS);

  // Files that were never a transfer's are left exactly as written.
  for (int i = 0; i < kBound; ++i) {
    EXPECT_EQ(root_.ReadFile(temp_dir + "uecap_log_file-" + std::to_string(100 + i)), "copy");
    EXPECT_EQ(root_.ReadFile(temp_dir + "placed" + std::to_string(i)), "placed");
  }
}

// A modem that leaves online never finishes what it started: the temporaries of its transfers go,
// a transfer written since it came back stays, and so does every file that is not a transfer's.
TEST_F(ServiceHandlerTest, TransfersEndWhenTheModemLeavesOnline) {
  // The modem-session counter the server reads through its options; the test raises it by hand.
  std::atomic<uint64_t> sessions_ended{0};
  testing::FakeIoHandler io;
  // A server of its own over a node of its own, so that the option applies; it shares the
  // fixture's root.
  MessageServerLegacy server(
      "KestoLegacy", &io,
      {.service = {.modem_sessions_ended = [&] { return sessions_ended.load(); }}});
  const std::string temp_dir = kModemTempFileDir;
  root_.WriteFile(temp_dir + "uecap_log_file-7", "copy");
  root_.WriteFile(temp_dir + "placed", "placed");
  // Three transfers begun in the first session.
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(testing::Deliver(io, WriteRequest({.name = name, .data = "ab", .max = 4})),
              pw::OkStatus());
    ASSERT_TRUE(Exists(temp_dir + name)) << name;
  }
  sessions_ended = 1;  // the monitor saw the modem leave; the main thread has not yet
  // Written after the counter moved, so this transfer belongs to the new session.
  EXPECT_EQ(testing::Deliver(io, WriteRequest({.name = "after", .data = "ab", .max = 4})),
            pw::OkStatus());
  // Removes the temporaries of transfers begun before session 1 ended and leaves the rest.
  server.EndModemSessions(1);
  for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(Exists(temp_dir + name)) << name;
  EXPECT_TRUE(Exists(temp_dir + "after"));
  EXPECT_EQ(root_.ReadFile(temp_dir + "uecap_log_file-7"), "copy");
  EXPECT_EQ(root_.ReadFile(temp_dir + "placed"), "placed");
  EXPECT_TRUE(logs_.AnyContains("removed the temporary files of 3 unfinished file transfers"));
  server.EndModemSessions(1);  // a second notice of the same departure ends nothing
  EXPECT_TRUE(Exists(temp_dir + "after"));
}

// A chunk at offset 0 replaces an existing temporary rather than adding to it.
TEST_F(ServiceHandlerTest, OffsetZeroRestartsATransfer) {
  Chunk c{.data = "stale", .max = 8};
  Answer(WriteRequest(c));
  c.data = "new";
  Answer(WriteRequest(c));
  // "stale" was cut away; only "new" is left.
  EXPECT_EQ(root_.ReadFile(std::string(kModemTempFileDir) + "cfg.bin"), "new");
  c.offset = 3;
  c.data = "data!";
  EXPECT_EQ(WriteResult(Answer(WriteRequest(c))), ossel_message::FILE_MESSAGE_RESULT_SUCCESS);
  // 3 + 5 bytes reach max 8, so the transfer completes.
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + "cfg.bin"), "newdata!");
}

// Chunks with a bad directory or name share one file result, those that do not fit the file's size
// another; every one fails the delivery and carries UNKNOWN in the envelope.
TEST_F(ServiceHandlerTest, RefusedChunks) {
  struct Case {
    const char* what;
    Chunk chunk;
    int file_result;
  };
  // The size cases: an offset equal to max leaves no room, max 0 is refused, and 4 + 5 = 9 passes
  // max 8.
  const Case cases[] = {
      {"no such directory", {.dir = 0, .data = "x", .max = 1}, 2},
      {"directory 5", {.dir = 5, .data = "x", .max = 1}, 2},
      {"parent component", {.name = "../x", .data = "x", .max = 1}, 2},
      {"deeper parent component", {.name = "a/../../x", .data = "x", .max = 1}, 2},
      {"absolute name", {.name = "/abs", .data = "x", .max = 1}, 2},
      {"NUL in the name", {.name = std::string("a\0b", 3), .data = "x", .max = 1}, 2},
      {"offset at the size", {.data = "x", .max = 4, .offset = 4}, 3},
      {"empty file", {.data = "", .max = 0}, 3},
      {"chunk past the size", {.data = "12345", .max = 4}, 3},
      {"later chunk past the size", {.data = "12345", .max = 8, .offset = 4}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OsselMessage response = Answer(WriteRequest(c.chunk), pw::Status::Internal());
    EXPECT_EQ(WriteResult(response), c.file_result);
    EXPECT_EQ(response.result(), ossel_message::OSSEL_RESULT_UNKNOWN);
  }
  // No refused chunk left a file in the target or temporary directory.
  EXPECT_TRUE(std::filesystem::is_empty(Path(kMds)));
  EXPECT_TRUE(std::filesystem::is_empty(Path(kModemTempFileDir)));
  // Where "../x" would land from the MDS directory.
  EXPECT_FALSE(Exists("/data/vendor/radio/x"));
  EXPECT_FALSE(Exists("/abs"));
}

// A failed replacement answers FAILURE and leaves the old target alone in its directory, with no
// temporary behind.
TEST_F(ServiceHandlerTest, AFailedFinalCopyKeepsTheOldFileWhole) {
  // A name that fits the directory but leaves no room for the replacement's temporary name: the
  // last step fails whoever runs the test (a read-only folder does not stop root).
  const std::string name(250, 'n');
  root_.WriteFile(std::string(kMds) + name, "the old file");
  const OsselMessage response =
      Answer(WriteRequest({.name = name, .data = "new!", .max = 4}), pw::Status::Internal());
  EXPECT_EQ(WriteResult(response), ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "File transfer failed."));
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + name), "the old file");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path(kMds)), {}), 1);
  EXPECT_FALSE(Exists(std::string(kModemTempFileDir) + name));
}

TEST_F(ServiceHandlerTest, MissingFoldersFailTheTransfer) {
  // Without the temporary directory the transfer fails before anything is written.
  std::filesystem::remove_all(Path(kModemTempFileDir));
  EXPECT_EQ(WriteResult(Answer(WriteRequest({.data = "x", .max = 1}), pw::Status::Internal())),
            ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  EXPECT_TRUE(logs_.Has(android::base::ERROR,
                        "Temp file directory /data/vendor/radio/modem_temp_file/ does not exist or "
                        "permission denied."));
  // With the temporary directory back, the second failure comes from the missing target directory.
  root_.MakeDirs(kModemTempFileDir);
  std::filesystem::remove_all(Path(kMds));
  EXPECT_EQ(WriteResult(Answer(WriteRequest({.data = "x", .max = 1}), pw::Status::Internal())),
            ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  EXPECT_TRUE(logs_.Has(android::base::ERROR,
                        "File/path /data/vendor/radio/mds/cfg.bin does not "
                        "exist or permission denied."));
}

// A link planted where the transfer's temporary would be points outside the radio directories.
TEST_F(ServiceHandlerTest, ALinkPlantedAtTheTemporaryFileIsNotFollowed) {
  root_.WriteFile("/data/elsewhere", "untouched");
  ASSERT_EQ(symlink(Path("/data/elsewhere").c_str(),
                    Path(std::string(kModemTempFileDir) + "cfg.bin").c_str()),
            0);
  // Offset 3 asks to continue a transfer, so the handler opens the existing name; the open fails
  // and the linked file is not written.
  Answer(WriteRequest({.data = "abc", .max = 6, .offset = 3}), pw::Status::Internal());
  EXPECT_EQ(root_.ReadFile("/data/elsewhere"), "untouched");
  EXPECT_TRUE(logs_.AnyContains("Failed to open /data/vendor/radio/modem_temp_file/cfg.bin"));
}

// Write indications run the same transfer as requests but send no answer; refusals show only in
// the delivery status.
TEST_F(ServiceHandlerTest, WriteIndicationsTransferWithoutAnswers) {
  Chunk c{.data = "in", .max = 4};
  // Two of four bytes: the transfer is under way.
  EXPECT_TRUE(Deliver(WriteIndication(c), pw::OkStatus()).empty());
  c.offset = 2;
  c.data = "d!";
  // 2 + 2 reaches max 4 and the file is placed.
  EXPECT_TRUE(Deliver(WriteIndication(c), pw::OkStatus()).empty());
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + "cfg.bin"), "ind!");
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Move file into target path done"));
  EXPECT_TRUE(logs_.Has(android::base::ERROR,
                        "Handle file write operation to path: "
                        "/data/vendor/radio/mds/cfg.bin for offset: 0x2 (total: 0x4)"));
  // A new transfer, then a chunk at the wrong place.
  c.offset = 0;
  c.data = "ne";
  EXPECT_TRUE(Deliver(WriteIndication(c), pw::OkStatus()).empty());
  c.offset = 1;
  // The temporary holds 2 bytes, so offset 1 is refused and the temporary stays as "ne".
  EXPECT_TRUE(Deliver(WriteIndication(c), pw::Status::Internal()).empty());
  EXPECT_EQ(root_.ReadFile(std::string(kModemTempFileDir) + "cfg.bin"), "ne");
  c.name = "../escape";
  c.offset = 0;
  // A name reaching above the directory is refused even at offset 0.
  EXPECT_TRUE(Deliver(WriteIndication(c), pw::Status::Internal()).empty());
  EXPECT_FALSE(Exists("/data/vendor/radio/escape"));
}

// Each malformed write (request or indication) and read request is refused without an answer,
// with its text.
TEST_F(ServiceHandlerTest, MalformedFileMessagesGetNoAnswerAndTheirTexts) {
  // A write request or indication with one thing wrong in its write part.
  const auto request = [](auto mangle) {
    // Builds a valid write request and breaks one thing in its write part.
    OsselMessage m = WriteRequest({.data = "x", .max = 1});
    mangle(m.mutable_file_message()->mutable_file_write_request());
    return m;
  };
  const auto indication = [](auto mangle) {
    OsselMessage m = WriteIndication({.data = "x", .max = 1});
    mangle(m.mutable_file_message()->mutable_file_write_indication());
    return m;
  };
  // Setting old_data marks the old single-field form, which is refused.
  const auto old_form = [](auto* w) { w->set_old_data("whole"); };
  const auto no_dir = [](auto* w) { w->clear_file_dir(); };
  const auto no_name = [](auto* w) { w->clear_file_name(); };
  // A read request missing its directory or its name.
  const auto read = [](bool dir, bool name) {
    OsselMessage m = Request(OsselMessage::kFileMessage);
    auto* r = m.mutable_file_message()->mutable_file_read_request();
    if (dir) r->set_file_dir(ossel_message::FILE_DIRECTORY_SIM);
    if (name) r->set_file_name("sim.dat");
    r->set_size(1);
    return m;
  };
  struct Case {
    OsselMessage message;
    const char* text;
  };
  const Case cases[] = {
      {request(old_form), "Old FileWriteRequest is no longer supported"},
      {request(no_dir), "FileWriteRequest requires a file_dir"},
      {request(no_name), "FileWriteRequest requires a file_name"},
      {indication(old_form), "Old FileWriteIndication is no longer supported"},
      {indication(no_dir), "FileWriteIndication requires a file_dir"},
      {indication(no_name), "FileWriteIndication requires a file_name"},
      {read(false, true), "FileReadRequest requires a file_dir"},
      {read(true, false), "FileReadRequest requires a file_name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing the capture ties each text to its own case.
    logs_.Clear();
    EXPECT_TRUE(Deliver(c.message, pw::Status::Internal()).empty());
    EXPECT_TRUE(logs_.Has(android::base::ERROR, c.text));
  }
  // None of the refused writes created a file.
  EXPECT_TRUE(std::filesystem::is_empty(Path(kMds)));
}

// ---- Reads and appends --------------------------------------------------------------------------

TEST_F(ServiceHandlerTest, ReadsAreBoundByTheFile) {
  // Ten bytes to read from; directory 4 reads from the SIM directory.
  root_.WriteFile(std::string(kSim) + "sim.dat", "0123456789");
  struct Case {
    const char* what;
    int dir;
    std::string name;
    uint32_t offset, size;
    pw::Status status;
    int file_result;
    std::string data;
  };
  // A read must lie inside the file: 6 + 5 = 11 passes 10 bytes; a huge size or offset is refused
  // without wrapping; a bad directory or an escaping name gets another result than a failed read.
  // From big.dat, 65500 bytes fit a reply while 65568 do not.
  const Case cases[] = {
      {"middle", 4, "sim.dat", 2, 5, pw::OkStatus(), 0, "23456"},
      {"to the end", 4, "sim.dat", 6, 4, pw::OkStatus(), 0, "6789"},
      {"one byte too many", 4, "sim.dat", 6, 5, pw::Status::Internal(), 1, ""},
      {"huge size", 4, "sim.dat", 0, 0xFFFFFFFF, pw::Status::Internal(), 1, ""},
      {"offset past the end", 4, "sim.dat", 0xFFFFFFF0, 1, pw::Status::Internal(), 1, ""},
      {"missing file", 4, "none", 0, 1, pw::Status::Internal(), 1, ""},
      {"bad directory", 9, "sim.dat", 0, 1, pw::Status::Internal(), 2, ""},
      {"escaping name", 4, "../sim/sim.dat", 0, 1, pw::Status::Internal(), 2, ""},
      // The reply must reach the modem in one frame of 65568 bytes, envelope included.
      {"reply within a frame", 4, "big.dat", 1, 65500, pw::OkStatus(), 0, std::string(65500, 'b')},
      {"reply past a frame", 4, "big.dat", 0, 65568, pw::Status::Internal(), 1, ""},
      {"whole file past a frame", 4, "big.dat", 0, 70000, pw::Status::Internal(), 1, ""},
  };
  // 70000 bytes, more than one frame can carry.
  root_.WriteFile(std::string(kSim) + "big.dat", std::string(70000, 'b'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OsselMessage m = Request(OsselMessage::kFileMessage, 9);
    auto* r = m.mutable_file_message()->mutable_file_read_request();
    r->set_file_dir(static_cast<ossel_message::FileDirectory>(c.dir));
    r->set_file_name(c.name);
    r->set_offset(c.offset);
    r->set_size(c.size);
    // Every answer, failed or not, echoes token 9.
    const OsselMessage response = Answer(m, c.status);
    EXPECT_EQ(response.token(), 9u);
    const auto& read = response.file_message().file_read_response();
    EXPECT_EQ(read.result(), c.file_result);
    EXPECT_EQ(read.data(), c.data);
    // The envelope result is 0 on success and 5 on every refusal here.
    EXPECT_EQ(response.result(), c.status.ok() ? 0 : 5);
  }
  // Five of the refused reads log this exact line.
  int short_reads = 0;
  for (const auto& entry : logs_.entries()) {
    short_reads += entry.message == "Failed to read target file correctly";
  }
  EXPECT_EQ(short_reads, 5);
}

// Appends add to a file in the directory the request names, creating it with mode 0664.
TEST_F(ServiceHandlerTest, AppendsAddToTheFile) {
  auto append = [&](int dir, const std::string& name, const std::string& data, pw::Status status) {
    OsselMessage m = Request(OsselMessage::kFileMessage);
    auto* a = m.mutable_file_message()->mutable_file_append_request();
    a->set_file_dir(static_cast<ossel_message::FileDirectory>(dir));
    a->set_file_name(name);
    a->set_data(data);
    return Answer(m, status);
  };
  // Directory 1 appends to the MDS directory.
  OsselMessage ok = append(1, "log.txt", "one ", pw::OkStatus());
  EXPECT_TRUE(ok.file_message().has_file_append_response());
  EXPECT_EQ(ok.result(), 0);
  append(1, "log.txt", "two", pw::OkStatus());
  EXPECT_EQ(root_.ReadFile(std::string(kMds) + "log.txt"), "one two");
  EXPECT_EQ(ModeOf(Path(std::string(kMds) + "log.txt")), 0664u);

  // A bad directory is reported inside a file-write response, with BAD_DIRECTORY and envelope
  // result 5.
  const OsselMessage bad = append(7, "log.txt", "x", pw::Status::Internal());
  EXPECT_EQ(bad.file_message().file_write_response().result(),
            ossel_message::FILE_MESSAGE_RESULT_BAD_DIRECTORY);
  EXPECT_EQ(bad.result(), 5);
  // An absolute name is refused; it names a file of this test's root, so that a failing check
  // would show there and not in a file of the host.
  root_.WriteFile("/outside/sentinel", "kept");
  // Path gives an absolute name inside the root; it must still be refused.
  append(1, Path("/outside/sentinel"), "x", pw::Status::Internal());
  EXPECT_EQ(root_.ReadFile("/outside/sentinel"), "kept");
  // Directory 2 names the replay directory, absent in this root: the append fails, yet the answer
  // is still an append response.
  const OsselMessage missing = append(2, "replay.bin", "x", pw::Status::Internal());
  EXPECT_TRUE(missing.file_message().has_file_append_response());
  EXPECT_TRUE(logs_.Has(android::base::ERROR,
                        "Target file directory /mnt/vendor/modem_userdata/replay/ does not exist "
                        "or permission denied."));
}

// Another name of one of the daemon's files in a directory the modem writes: transfers, appends
// and reads through it are refused with the failure result (a configuration file is still read),
// whether the name is the target's or the transfer's temporary file's, and the file stays as it
// was.
TEST_F(ServiceHandlerTest, TheDaemonsOwnFilesAreRefusedByEveryName) {
  // Two of the daemon's files, placed in the radio directory.
  const std::string pid = "/data/vendor/radio/corvane_platform_pid";
  const std::string conf = "/data/vendor/radio/test_config.json";
  // The platform's rows plus two more: the pid file listed with no access flag, the config file
  // with read access.
  const corvane_platform_core::FileAccess table(corvane_platform_core::FileAccess::PlatformRows(),
                                                {{pid}, {conf, corvane_platform_core::kFileRead}});
  // Installed for the whole process; removed at the end so later tests see the default table.
  corvane_platform_core::InstallDaemonFileAccess(&table);
  root_.WriteFile(pid, "4242");
  root_.WriteFile(conf, "{}");
  // Hard links from the MDS directory and from the temporary directory give those files names the
  // modem can write to.
  for (const std::string& alias : {std::string(kMds) + "alias", std::string(kMds) + "conf_alias",
                                   std::string(kModemTempFileDir) + "temp_alias"}) {
    ASSERT_EQ(link(Path(alias.ends_with("conf_alias") ? conf : pid).c_str(), Path(alias).c_str()),
              0);
  }
  // Kept to prove afterwards that the pid file is the same inode, with the same mode and link
  // count.
  struct stat before {};
  ASSERT_EQ(stat(Path(pid).c_str(), &before), 0);

  // Both a transfer and an append through either alias are refused, with FAILURE or envelope
  // result 5.
  for (const char* name : {"alias", "conf_alias"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteResult(Answer(WriteRequest({.name = name, .data = "modem", .max = 5}),
                                 pw::Status::Internal())),
              ossel_message::FILE_MESSAGE_RESULT_FAILURE);
    OsselMessage append = Request(OsselMessage::kFileMessage);
    auto* a = append.mutable_file_message()->mutable_file_append_request();
    a->set_file_dir(ossel_message::FILE_DIRECTORY_MDS);
    a->set_file_name(name);
    a->set_data("modem");
    EXPECT_EQ(Answer(append, pw::Status::Internal()).result(), 5);
  }
  // The temporary file of a transfer under way is another name of the pid file.
  EXPECT_EQ(
      WriteResult(Answer(WriteRequest({.name = "temp_alias", .data = "x", .max = 9, .offset = 4}),
                         pw::Status::Internal())),
      ossel_message::FILE_MESSAGE_RESULT_FAILURE);
  // Reading through the config alias is allowed and returns its contents; through the pid alias it
  // is refused and empty.
  for (const auto& [name, readable] : {std::pair{"alias", false}, std::pair{"conf_alias", true}}) {
    OsselMessage m = Request(OsselMessage::kFileMessage, 9);
    auto* r = m.mutable_file_message()->mutable_file_read_request();
    r->set_file_dir(ossel_message::FILE_DIRECTORY_MDS);
    r->set_file_name(name);
    r->set_size(2);
    EXPECT_EQ(Answer(m, readable ? pw::OkStatus() : pw::Status::Internal())
                  .file_message()
                  .file_read_response()
                  .data(),
              readable ? "{}" : "")
        << name;
  }
  corvane_platform_core::InstallDaemonFileAccess(nullptr);

  struct stat after {};
  ASSERT_EQ(stat(Path(pid).c_str(), &after), 0);
  EXPECT_EQ(root_.ReadFile(pid), "4242");
  EXPECT_EQ(root_.ReadFile(conf), "{}");
  // Same inode: the pid file was not replaced by a rename over it.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // No link was added or removed.
  EXPECT_EQ(after.st_nlink, before.st_nlink);
}

// ---- Properties and temperatures ----------------------------------------------------------------

TEST_F(ServiceHandlerTest, PropertiesAreReadAndWritten) {
  // Reads go with token 5; a missing property still gets a read response.
  auto read = [&](const std::string& name) {
    OsselMessage m = Request(OsselMessage::kPropertyMessage, 5);
    m.mutable_property_message()->mutable_property_read_request()->set_name(name);
    return Answer(m);
  };
  // A missing property answers FAILURE with an empty value.
  OsselMessage missing = read("vendor.modem.none");
  EXPECT_EQ(missing.result(), ossel_message::OSSEL_RESULT_FAILURE);
  EXPECT_TRUE(missing.property_message().has_property_read_response());
  EXPECT_EQ(missing.property_message().property_read_response().value(), "");
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to read property vendor.modem.none"));

  OsselMessage write = Request(OsselMessage::kPropertyMessage, 6);
  write.mutable_property_message()->mutable_property_write_request()->set_name("vendor.modem.x");
  write.mutable_property_message()->mutable_property_write_request()->set_value("on");
  const OsselMessage written = Answer(write);
  EXPECT_EQ(written.token(), 6u);
  EXPECT_EQ(written.result(), ossel_message::OSSEL_RESULT_SUCCESS);
  EXPECT_TRUE(written.property_message().has_property_write_response());
  char value[PROPERTY_VALUE_MAX] = {};
  property_get("vendor.modem.x", value, "");
  EXPECT_STREQ(value, "on");

  const OsselMessage got = read("vendor.modem.x");
  EXPECT_EQ(got.result(), ossel_message::OSSEL_RESULT_SUCCESS);
  EXPECT_EQ(got.property_message().property_read_response().value(), "on");
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Read property vendor.modem.x with value on"));

  // A NUL would name another property than the one asked for.
  write.mutable_property_message()->mutable_property_write_request()->set_name(
      std::string("vendor.modem.x\0y", 16));
  // The embedded NUL makes the write fail.
  EXPECT_EQ(Answer(write).result(), ossel_message::OSSEL_RESULT_FAILURE);
  // The platform's own properties are not the vendor daemon's to set.
  write.mutable_property_message()->mutable_property_write_request()->set_name("ro.boot.selinux");
  write.mutable_property_message()->mutable_property_write_request()->set_value("permissive");
  // A ro. property is refused and stays unset.
  EXPECT_EQ(Answer(write).result(), ossel_message::OSSEL_RESULT_FAILURE);
  property_get("ro.boot.selinux", value, "unset");
  EXPECT_STREQ(value, "unset");
  // Neither read nor write: no answer.
  OsselMessage other = Request(OsselMessage::kPropertyMessage);
  // A property message carrying a read response is neither read nor write, so it is refused with
  // no answer.
  other.mutable_property_message()->mutable_property_read_response();
  EXPECT_TRUE(Deliver(other, pw::Status::Internal()).empty());
}

// Each sensor becomes one line "id update temperature" in the driver file; the answer carries the
// token and no result.
TEST_F(ServiceHandlerTest, TemperaturesGoToTheDriverOneLineEach) {
  // An empty file in the root stands for the driver.
  root_.WriteFile(kModemTemperatureDriver, "");
  OsselMessage m = Request(OsselMessage::kModemTemperatureMessage, 12);
  auto* set = m.mutable_modem_temperature_message()->mutable_modem_temperature_set_request();
  auto* a = set->add_sensors();
  // The largest uint64 id is written in full, unsigned.
  a->set_sensor_id(18446744073709551615ull);
  a->set_update(true);
  a->set_temperature(-40);
  auto* b = set->add_sensors();
  b->set_sensor_id(2);
  // update is left unset and is written as 0.
  b->set_temperature(55000);
  const OsselMessage response = Answer(m);
  EXPECT_EQ(response.token(), 12u);
  EXPECT_FALSE(response.has_result());
  EXPECT_TRUE(response.modem_temperature_message().has_modem_temperature_set_response());
  EXPECT_EQ(root_.ReadFile(kModemTemperatureDriver), "18446744073709551615 1 -40\n2 0 55000\n");
  EXPECT_TRUE(logs_.Has(android::base::DEBUG, "Temp sensor 2 - Update 0 - Temperature 55000"));

  // Without the driver the modem still gets its answer.
  std::filesystem::remove(Path(kModemTemperatureDriver));
  // Without the driver the modem is still answered and the driver file is not created.
  EXPECT_TRUE(Answer(m).modem_temperature_message().has_modem_temperature_set_response());
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to open modem temperature driver"));
  EXPECT_FALSE(Exists(kModemTemperatureDriver));
}

// ---- UE-capability files ------------------------------------------------------------------------

OsselMessage UecapRead(const std::string& name, uint32_t size, uint32_t block, int dir = 3,
                       uint32_t token = 100) {
  // Asks for a UE-capability file in blocks; directory 3 and token 100 by default.
  OsselMessage m = Request(OsselMessage::kUecapFileMessage, token);
  auto* r = m.mutable_uecap_file_message()->mutable_uecap_file_read_request();
  r->set_file_name(name);
  r->set_size(size);
  r->set_block_size(block);
  r->set_file_dir(static_cast<ossel_message::FileDirectory>(dir));
  return m;
}

// A 10000-byte file asked for with size 20000 in blocks of 4096 goes out as 4096, 4096 and 10000 -
// 8192 = 1808 bytes, each block a response of its own with the next token.
TEST_F(ServiceHandlerTest, UecapFileIsSentInBlocksWithConsecutiveTokens) {
  const std::string file = UecapFile(5, 10000);
  root_.WriteFile(std::string(kUecap) + "caps.binarypb", file);
  const auto responses = Deliver(UecapRead("caps.binarypb", 20000, 4096), pw::OkStatus());
  ASSERT_EQ(responses.size(), 3u);
  const uint32_t offsets[] = {0, 4096, 8192};
  const size_t sizes[] = {4096, 4096, 1808};
  std::string joined;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& r = responses[i].uecap_file_message().uecap_file_read_response();
    EXPECT_EQ(responses[i].token(), 100u + i);
    EXPECT_EQ(responses[i].result(), ossel_message::OSSEL_RESULT_SUCCESS);
    EXPECT_EQ(r.result(), ossel_message::UECAP_FILE_MESSAGE_RESULT_SUCCESS);
    EXPECT_EQ(r.offset(), offsets[i]);
    EXPECT_EQ(r.data().size(), sizes[i]);
    // Only the last block is marked.
    EXPECT_EQ(r.last_block(), i == 2);
    joined += r.data();
  }
  EXPECT_EQ(joined, file);
  EXPECT_TRUE(logs_.Has(android::base::INFO, "Succeeded to send all blocks of file"));

  // A smaller request cuts the data.
  const auto cut = Deliver(UecapRead("caps.binarypb", 5000, 4096), pw::OkStatus());
  // Size 5000 cuts the file: 4096, then 5000 - 4096 = 904 marked last.
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].uecap_file_message().uecap_file_read_response().data().size(), 904u);
  EXPECT_TRUE(cut[1].uecap_file_message().uecap_file_read_response().last_block());
}

TEST_F(ServiceHandlerTest, AUecapTransferStopsAtTheFirstFailedSend) {
  root_.WriteFile(std::string(kUecap) + "caps.binarypb", UecapFile(5, 10000));
  // The fake accepts one send and fails those after it.
  io_.FailSendsAfter(1);
  // The first block goes out, the second fails, the third is never tried.
  EXPECT_EQ(Deliver(UecapRead("caps.binarypb", 20000, 4096), pw::Status::Internal()).size(), 1u);
  // Two sends were tried, the second failing, so the third block was not attempted.
  EXPECT_EQ(io_.data_sends, 2);
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to send file 7"));
  EXPECT_FALSE(logs_.AnyContains("Succeeded to send all blocks of file"));
}

// Tokens count up from the request's and pass over 0xFFFFFFFF: 0xFFFFFFFE, then 0 and 1 for a
// 30-byte file in blocks of 10.
TEST_F(ServiceHandlerTest, TokensOfBlocksSkipTheNoTokenValue) {
  root_.WriteFile(std::string(kUecap) + "caps.binarypb", UecapFile(1, 30));
  const auto responses = Deliver(UecapRead("caps.binarypb", 30, 10, 3, 0xFFFFFFFE), pw::OkStatus());
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0].token(), 0xFFFFFFFEu);
  EXPECT_EQ(responses[1].token(), 0u);
  EXPECT_EQ(responses[2].token(), 1u);
}

// Directory 3 reads the OTA copy only when its header version is higher than the default copy's, a
// missing copy losing; version 0 on both fails. Directory 1 reads the OTA copy alone, whatever the
// default copy's version.
TEST_F(ServiceHandlerTest, TheCopyWithTheHigherVersionIsRead) {
  struct Case {
    const char* what;
    std::optional<uint32_t> ota, vendor;
    int dir;
    char expected;  // the copy's fill byte, 0 for a failed read
  };
  const Case cases[] = {
      {"OTA newer", 7, 5, 3, 'o'},
      {"equal versions", 5, 5, 3, 'd'},
      {"default newer", 5, 300, 3, 'd'},
      {"no default copy", 1, std::nullopt, 3, 'o'},
      {"no OTA copy", std::nullopt, 2, 3, 'd'},
      {"neither", std::nullopt, std::nullopt, 3, 0},
      {"version 0 on both", 0, 0, 3, 0},
      {"other directory, OTA copy", 4, 9, 1, 'o'},
      {"other directory, no OTA copy", std::nullopt, 9, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both directories are rebuilt so each case sees only its own copies.
    std::filesystem::remove_all(Path(kOta));
    std::filesystem::remove_all(Path(kUecap));
    root_.MakeDirs(kOta);
    root_.MakeDirs(kUecap);
    // 64-byte copies filled with 'o' for OTA and 'd' for default, so the last byte shows which was
    // read.
    if (c.ota) root_.WriteFile(std::string(kOta) + "c.pb", UecapFile(*c.ota, 64, 'o'));
    if (c.vendor) root_.WriteFile(std::string(kUecap) + "c.pb", UecapFile(*c.vendor, 64, 'd'));
    // A failed read is still answered, with READ_FAILED and UNKNOWN in the envelope.
    const auto responses = Deliver(UecapRead("c.pb", 64, 64, c.dir),
                                   c.expected != 0 ? pw::OkStatus() : pw::Status::Internal());
    ASSERT_EQ(responses.size(), 1u);
    const auto& r = responses[0].uecap_file_message().uecap_file_read_response();
    if (c.expected == 0) {
      EXPECT_EQ(r.result(), ossel_message::UECAP_FILE_MESSAGE_RESULT_READ_FAILED);
      EXPECT_EQ(responses[0].result(), ossel_message::OSSEL_RESULT_UNKNOWN);
      EXPECT_TRUE(r.data().empty());
    } else {
      EXPECT_EQ(r.data().back(), c.expected);
    }
  }
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Wrong provided directory ID"));
  EXPECT_TRUE(logs_.Has(android::base::INFO, "OTA file version: 7, default file version: 5"));
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to get version for both files"));
}

// The OTA directory is taken from the property; the default directory is empty, so the 'p' copy
// there is what is read.
TEST_F(ServiceHandlerTest, TheOtaDirectoryComesFromItsProperty) {
  root_.MakeDirs(kUecap);
  root_.WriteFile("/data/other_ota/c.pb", UecapFile(9, 16, 'p'));
  ASSERT_EQ(property_set("persist.vendor.modem.uecapconfig.ota.directory", "/data/other_ota/"), 0);
  const auto responses = Deliver(UecapRead("c.pb", 16, 16), pw::OkStatus());
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].uecap_file_message().uecap_file_read_response().data().back(), 'p');
}

TEST_F(ServiceHandlerTest, BadUecapRequestsAreAnsweredAsBad) {
  // An empty default copy beside a versioned OTA copy.
  root_.WriteFile(std::string(kUecap) + "empty.pb", "");
  root_.WriteFile(std::string(kOta) + "empty.pb", UecapFile(1, 6));
  // An empty answer: the file is read, nothing is sent.
  EXPECT_TRUE(Deliver(UecapRead("empty.pb", 0, 16), pw::OkStatus()).empty());

  // Built complete, then its name cleared.
  OsselMessage no_name = UecapRead("x", 1, 1);
  no_name.mutable_uecap_file_message()->mutable_uecap_file_read_request()->clear_file_name();
  struct Case {
    const char* what;
    OsselMessage request;
  };
  // Each bad request is answered once with INVALID_PARAMETER and BAD_REQUEST, still with the
  // request's token.
  const Case cases[] = {
      {"no name", no_name},
      {"parent component", UecapRead("../../etc/x", 1, 1)},
      {"absolute name", UecapRead("/etc/x", 1, 1)},
      {"directory 6", UecapRead("x", 1, 1, 6)},
      {"block size 0", UecapRead("empty.pb", 10, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto responses = Deliver(c.request, pw::Status::Internal());
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].result(), ossel_message::OSSEL_RESULT_INVALID_PARAMETER);
    EXPECT_EQ(responses[0].uecap_file_message().uecap_file_read_response().result(),
              ossel_message::UECAP_FILE_MESSAGE_RESULT_BAD_REQUEST);
    EXPECT_EQ(responses[0].token(), 100u);
  }
}

// ---- Indications --------------------------------------------------------------------------------

OsselMessage StatIndication(std::optional<uint32_t> offset, std::optional<std::string> data) {
  // Offset and data are set only when given.
  OsselMessage m = Indication(OsselMessage::kModemStatMessage);
  auto* ind = m.mutable_modem_stat_message()->mutable_modem_stat_report_indication();
  if (offset) ind->set_offset(*offset);
  if (data) ind->set_data(*data);
  return m;
}

// A dump without an offset is written from scratch; one with an offset writes into the existing
// file at that place.
TEST_F(ServiceHandlerTest, StatisticsDumpsLandAtTheirOffsets) {
  constexpr char kReport[] = "/data/vendor/modem_stat/debug.txt";
  root_.MakeDirs("/data/vendor/modem_stat");
  // An offset never creates the dump; the indication is still taken.
  EXPECT_TRUE(Deliver(StatIndication(6, "late"), pw::OkStatus()).empty());
  EXPECT_FALSE(Exists(kReport));
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to open modemstat dump file"));

  // Creates the dump with 11 bytes.
  Deliver(StatIndication(std::nullopt, "hello world"), pw::OkStatus());
  // Overwrites bytes 6 to 10 in place.
  Deliver(StatIndication(6, "WORLD"), pw::OkStatus());
  // Writing at 14, past the end at 11, leaves bytes 11 to 13 as zeros, for 15 bytes in all.
  Deliver(StatIndication(14, "!"), pw::OkStatus());
  EXPECT_EQ(root_.ReadFile(kReport), std::string("hello WORLD\0\0\0!", 15));
  EXPECT_EQ(ModeOf(Path(kReport)), 0664u);
  // No offset again: the dump starts over with "new".
  Deliver(StatIndication(std::nullopt, "new"), pw::OkStatus());
  EXPECT_EQ(root_.ReadFile(kReport), "new");
  // Without data the indication is not for the dump.
  Deliver(StatIndication(std::nullopt, std::nullopt), pw::Status::Internal());
  EXPECT_EQ(root_.ReadFile(kReport), "new");
}

OsselMessage ExtendedLog(const std::string& name, const std::string& log) {
  OsselMessage m = Indication(OsselMessage::kExtendedLogMessage);
  auto* ind = m.mutable_extended_log_message()->mutable_extended_log_indication();
  ind->set_name(name);
  ind->set_log(log);
  return m;
}

// Each entry is followed by a time stamp line in extended_log_<name>.txt; a file above one
// mebibyte becomes .old before the next entry.
TEST_F(ServiceHandlerTest, ExtendedLogsAppendAndRotateAboveOneMebibyte) {
  constexpr char kDir[] = "/data/vendor/radio/extended_logs/";
  root_.MakeDirs(kDir);
  const std::string log = std::string(kDir) + "extended_log_nas.txt";
  Deliver(ExtendedLog("nas", "a"), pw::OkStatus());
  Deliver(ExtendedLog("nas", "b"), pw::OkStatus());
  EXPECT_TRUE(std::regex_match(root_.ReadFile(log),
                               std::regex(std::string("a") + kTimeLine + "b" + kTimeLine)));
  EXPECT_EQ(ModeOf(Path(log)), 0664u);

  // Exactly 1048576 bytes: not above the limit, so the entry is appended.
  const std::string exact(1048576, 'x');
  root_.WriteFile(log, exact);
  Deliver(ExtendedLog("nas", "kept"), pw::OkStatus());
  EXPECT_FALSE(Exists(log + ".old"));
  // rfind at position 0 checks that the file still starts with the old bytes and then the entry.
  EXPECT_EQ(root_.ReadFile(log).rfind(exact + "kept", 0), 0u);

  // One byte over the limit: the file moves to .old, replacing the older copy, and the entry
  // starts a new file.
  root_.WriteFile(log, exact + "y");  // 1048577 bytes
  root_.WriteFile(log + ".old", "older");
  Deliver(ExtendedLog("nas", "fresh"), pw::OkStatus());
  EXPECT_EQ(root_.ReadFile(log + ".old"), exact + "y");
  EXPECT_TRUE(std::regex_match(root_.ReadFile(log), std::regex(std::string("fresh") + kTimeLine)));

  // Names that climb out of the directory or hold a NUL are refused.
  for (const std::string& bad : {std::string("../../evil"), std::string("a\0b", 3)}) {
    EXPECT_EQ(testing::Deliver(io_, ExtendedLog(bad, "x")), pw::Status::Internal());
  }
  // Only the log and its .old copy are in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path(kDir)), {}), 2);
  EXPECT_FALSE(Exists("/data/vendor/evil.txt"));

  // Without the directory the entry fails.
  std::filesystem::remove_all(Path(kDir));
  EXPECT_EQ(testing::Deliver(io_, ExtendedLog("nas", "x")), pw::Status::Internal());
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "Failed to open extended log file"));
}

// Level 0 logs as ERROR, 1 as INFO, 2 and any other value as DEBUG, prefixed with "Modem: ".
TEST_F(ServiceHandlerTest, UserspaceLogLinesTakeTheirLevel) {
  struct Case {
    uint32_t level;
    android::base::LogSeverity severity;
  };
  for (const Case& c : {Case{0, android::base::ERROR}, Case{1, android::base::INFO},
                        Case{2, android::base::DEBUG}, Case{77, android::base::DEBUG}}) {
    OsselMessage m = Indication(OsselMessage::kUserspaceLogMessage);
    auto* ind = m.mutable_userspace_log_message()->mutable_userspace_log_indication();
    ind->set_level(c.level);
    // The newline inside the text is logged as a backslash and an n, so one indication stays one
    // log line.
    ind->set_log("level " + std::to_string(c.level) + "\nforged line");
    EXPECT_EQ(testing::Deliver(io_, m), pw::OkStatus());
    EXPECT_TRUE(
        logs_.Has(c.severity, "Modem: level " + std::to_string(c.level) + "\\nforged line"));
  }
  EXPECT_FALSE(logs_.AnyContains("\nforged"));
}

// Trace events are detokenized into DEBUG lines with a database read once, at the first batch.
TEST_F(ServiceHandlerTest, TraceEventsAreDetokenizedWithADatabaseReadOnce) {
  // A database holding a single entry for this token.
  root_.WriteFile(kTokenDatabase,
                  vems::event_insight::testing::Database({{0x11223344, 0xFFFFFFFFu, "hello"}}));
  OsselMessage m = Indication(OsselMessage::kEventMessage);
  auto* batch = m.mutable_event_message()->mutable_push_events_request();
  batch->set_request_timestamp_in_ms(5000);
  batch->add_events()->set_encoded_message(vems::event_insight::testing::Message(0x11223344));
  // A token the database does not hold; it yields no line.
  batch->add_events()->set_encoded_message(vems::event_insight::testing::Message(0x99));
  EXPECT_EQ(testing::Deliver(io_, m), pw::OkStatus());
  // Gone after the first batch: the database read then is kept.
  std::filesystem::remove(Path(kTokenDatabase));
  // The second batch is detokenized with the database read for the first.
  EXPECT_EQ(testing::Deliver(io_, m), pw::OkStatus());
  int lines = 0, loads = 0;
  for (const auto& entry : logs_.entries()) {
    if (entry.message == "[TEA] Tea modem message: hello") {
      EXPECT_EQ(entry.severity, android::base::DEBUG);
      ++lines;
    }
    loads += entry.message == "[Event Insight] Successfully got token database";
  }
  EXPECT_EQ(lines, 2);  // the unknown token gives no line
  EXPECT_EQ(loads, 1);
  // Each batch logs its arrival once.
  EXPECT_EQ(logs_.Count("Got event insight log indication"), 2);
  // Neither batch was answered.
  EXPECT_TRUE(Sent(io_).empty());
}

// An indication is refused when its message id is not served as an indication, or when its payload
// holds a request part; none is answered.
TEST_F(ServiceHandlerTest, IndicationsOfTheWrongShapeAreRefused) {
  OsselMessage property = Indication(OsselMessage::kPropertyMessage);
  EXPECT_EQ(testing::Deliver(io_, property), pw::Status::Internal());
  EXPECT_TRUE(logs_.Has(android::base::ERROR, "IndicationHandler: Unsupported message id 7"));
  OsselMessage not_indication = Indication(OsselMessage::kExtendedLogMessage);
  not_indication.mutable_extended_log_message()->mutable_extended_log_request();
  EXPECT_EQ(testing::Deliver(io_, not_indication), pw::Status::Internal());
  OsselMessage file = Indication(OsselMessage::kFileMessage);
  file.mutable_file_message()->mutable_file_write_request();
  EXPECT_EQ(testing::Deliver(io_, file), pw::Status::Internal());
  EXPECT_TRUE(Sent(io_).empty());
}

}  // namespace
}  // namespace norrel_modem::kesto
