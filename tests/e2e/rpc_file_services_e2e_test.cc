// The modem's file operation, remote file system, property and temperature services end to end:
// the simulated modem calls the daemon's services on "/dev/oem_ipc3" and prints the answers.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "corvane/control_words.h"
#include "corvane_testing/property_store.h"
#include "e2e_fixture.h"

namespace corvane::e2e {
namespace {

using namespace std::chrono_literals;
using modem_sim::EncodeHex;

constexpr std::string_view kThermalNode = "/sys/devices/platform/cp-tm1/cp_temp";
constexpr std::string_view kRfsDir = "/data/vendor/rfs/";

// Hashes the bytes with 64-bit FNV-1a (xor each byte in, then multiply by the prime) and prints
// the result as 16 lowercase hex digits, the form the rfs answers carry after "fnv=", so a whole
// transfer can be checked without printing it.
std::string Fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Sixteen digits plus the terminating NUL fit easily in 24 bytes.
  char text[24];
  snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// 0..255 repeating: a file whose every offset is recognisable.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  // Byte i is i*7 + i/256 cut to a char: byte 1 is 7, byte 37 is 259, which becomes 3, and byte
  // 256 is 1793, which becomes 1, so neighbouring offsets differ and a misplaced range shows up.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + i / 256);
  return out;
}

class RpcFileServicesE2eTest : public E2eTest {
 protected:
  // The directories are made here, before SetUp starts the daemon, so they already exist when it
  // serves its first call; the four listed are, in order, the fileop directories the tests number
  // 1 to 4.
  RpcFileServicesE2eTest() {
    for (const char* dir : {"/data/vendor/radio/mds", "/mnt/vendor/modem_userdata/replay",
                            "/vendor/firmware/uecapconfig", "/data/vendor/radio/sim"}) {
      root_.MakeDirs(dir);
    }
    root_.MakeDirs(kRfsDir);
  }

  // Each test starts with the simulator and daemon already online, so Ask can be used at once.
  void SetUp() override { StartOnlineSystem(); }

  // Sends a control line that makes the modem call the daemon and returns the outcome line the
  // simulator prints ("... answered OK ...", "... failed ...", "... done ...").
  std::string Ask(std::string_view line) {
    // Outcomes are only ever appended to the simulator's output, so the count taken before sending
    // marks where this call's answer will appear.
    const int before = Outcomes().size();
    SimSteps(line);
    // The output is polled every 10 ms until kDefaultWait runs out; the first outcome past the old
    // count is returned, even if more have arrived since.
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::string> outcomes = Outcomes();
      if (static_cast<int>(outcomes.size()) > before) return outcomes[before];
      usleep(10 * 1000);
    }
    // A timeout records a non-fatal failure with the simulator's whole output and returns an empty
    // string, so the caller's comparison fails as well.
    ADD_FAILURE() << "no answer to " << line << "\n" << sim_->Output();
    return {};
  }

  std::vector<std::string> Outcomes() const {
    std::vector<std::string> lines;
    const std::string out = sim_->Output();
    for (size_t start = 0; start < out.size();) {
      size_t end = out.find('\n', start);
      // A last line with no newline yet is left out, so a half-printed outcome is never returned
      // and is picked up by a later poll.
      if (end == std::string::npos) break;  // not complete yet
      const std::string line = out.substr(start, end - start);
      // Only lines with one of these marks count as outcomes; other simulator chatter is skipped,
      // and each line is added at most once thanks to the break.
      for (const char* mark : {" answered ", " failed ", " done ", " not open"}) {
        if (line.find(mark) != std::string::npos) {
          // Everything up to and including the first space is dropped, so the result starts at the
          // service name, e.g. "fileop Write answered OK".
          lines.push_back(line.substr(line.find(' ') + 1));  // without "modem_sim: "
          break;
        }
      }
      start = end + 1;
    }
    return lines;
  }

  // What a file the modem creates without a mode gets: the default under the daemon's umask, which
  // is this process's without the group bits.
  static int DefaultMode() {
    // umask can only be read by setting it, so it is set to 0 and then put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    // Example: a umask of 022 keeps 002 once the group bits are cleared, giving 0664; a umask of
    // 077 keeps 017, giving 0660.
    return 0666 & ~(mask & ~060);
  }

  // Permission bits of a file, whatever the umask of the daemon.
  int Mode(std::string_view device_path) const {
    struct stat st {};
    // lstat reports a symbolic link itself rather than its target; the result is the permission
    // and special bits, or -1 when the path does not exist.
    return lstat(root_.Path(device_path).c_str(), &st) == 0 ? st.st_mode & 07777 : -1;
  }
};

// ---- File operation ---------------------------------------------------------------------------

TEST_F(RpcFileServicesE2eTest, FileOperationWritesAppendsAndReadsRanges) {
  const std::string file = "/data/vendor/radio/mds/f";
  const std::string hundred = Pattern(100);
  root_.WriteFile(file, hundred);

  // Offset 0 truncates; the file keeps its own mode.
  ASSERT_EQ(chmod(root_.Path(file).c_str(), 0600), 0);
  // At offset 0 the whole 100-byte file is replaced by the ten bytes sent, and the 0600 set just
  // above survives the rewrite.
  EXPECT_EQ(Ask("fileop write 1 f 0 0123456789"), "fileop Write answered OK");
  EXPECT_EQ(ReadFile(file), "0123456789");
  EXPECT_EQ(Mode(file), 0600);
  // An offset inside the file replaces bytes in place.
  root_.WriteFile(file, hundred);
  EXPECT_EQ(Ask("fileop indication 1 f 50 ABCDEFGHIJ"), "fileop WriteIndication answered OK");
  // Ten bytes written at 50 leave the size at 100: bytes 0 to 49, the new ten, then bytes 60 to
  // 99.
  EXPECT_EQ(ReadFile(file), hundred.substr(0, 50) + "ABCDEFGHIJ" + hundred.substr(60));
  // An offset into a missing file.
  EXPECT_EQ(Ask("fileop write 1 missing 5 x"), "fileop Write answered NOT_FOUND");
  // A write at a nonzero offset does not create the file it names.
  EXPECT_FALSE(FileExists("/data/vendor/radio/mds/missing"));
  // Append creates, then appends.
  EXPECT_EQ(Ask("fileop append 1 log abc"), "fileop Append answered OK");
  EXPECT_EQ(Ask("fileop append 1 log def"), "fileop Append answered OK");
  EXPECT_EQ(ReadFile("/data/vendor/radio/mds/log"), "abcdef");
  // A file created by append gets the default mode under the daemon's umask, as computed by
  // DefaultMode.
  EXPECT_EQ(Mode("/data/vendor/radio/mds/log"), DefaultMode());

  root_.WriteFile(file, hundred);
  struct ReadCase {
    const char* line;
    std::string answer;
  };
  // Answer sizes are 4 bytes of framing plus the data: 100 bytes give 104, the last byte alone
  // gives 5, and an empty read gives 4. An offset at or past the end, including the largest 32-bit
  // value, is a precondition failure, while a missing file aborts rather than giving NOT_FOUND.
  const ReadCase reads[] = {
      // result 0 (08 00), then data: 12 <length> <bytes>.
      {"fileop read 1 f 0 1000",
       "fileop Read answered OK size=104 bytes=08001264" + EncodeHex(hundred)},
      {"fileop read 1 f 99 1000",
       "fileop Read answered OK size=5 bytes=08001201" + EncodeHex(hundred.substr(99))},
      {"fileop read 1 f 10 3",
       "fileop Read answered OK size=7 bytes=08001203" + EncodeHex(hundred.substr(10, 3))},
      {"fileop read 1 f 0 0", "fileop Read answered OK size=4 bytes=08001200"},
      {"fileop read 1 f 100 1", "fileop Read answered FAILED_PRECONDITION size=0 bytes="},
      {"fileop read 1 f 4294967295 1", "fileop Read answered FAILED_PRECONDITION size=0 bytes="},
      {"fileop read 1 nothing 0 1", "fileop Read answered ABORTED size=0 bytes="},
  };
  // Each case is tagged with its control line, so a failure names the read that went wrong.
  for (const ReadCase& c : reads) EXPECT_EQ(Ask(c.line), c.answer) << c.line;
}

TEST_F(RpcFileServicesE2eTest, FileOperationServesEachDirectoryAndRefusesOthers) {
  const char* const dirs[] = {"/data/vendor/radio/mds/", "/mnt/vendor/modem_userdata/replay/",
                              "/vendor/firmware/uecapconfig/", "/data/vendor/radio/sim/"};
  // Directory number d maps to dirs[d - 1]; each file is written and then read back through the
  // service, and "dataN" comes back as 5 bytes in a 9-byte answer.
  for (int d = 1; d <= 4; ++d) {
    const std::string n = std::to_string(d);
    EXPECT_EQ(Ask("fileop write " + n + " file" + n + " 0 data" + n), "fileop Write answered OK");
    EXPECT_EQ(ReadFile(std::string(dirs[d - 1]) + "file" + n), "data" + n);
    EXPECT_EQ(Ask("fileop read " + n + " file" + n + " 0 5"),
              "fileop Read answered OK size=9 bytes=08001205" + EncodeHex("data" + n));
  }
  // The refused calls cover directories 0, 5, 7, 9 and "-", names with "..", a slash or an
  // embedded NUL, and the largest 32-bit values, all expected to give INVALID_ARGUMENT.
  const char* const refused[] = {
      "fileop write 7 bad 0 x",
      "fileop write 0 bad 0 x",
      "fileop write - bad 0 x",
      "fileop append 5 bad x",
      "fileop write 1 ../bad 0 x",
      "fileop write 1 a/b 0 x",
      "fileop write 1 bad\\x00 0 x",
      "fileop read 9 file1 0 5",
      "fileop read 1 ../f 0 5",
      // Every 32-bit directory decodes; those outside 1 to 4 are refused by the path check.
      "fileop write 4294967295 bad 0 x",
      "fileop append 2147483648 bad x",
      "fileop read 4294967295 file1 0 5",
  };
  for (const char* line : refused) {
    EXPECT_NE(Ask(line).find(" answered INVALID_ARGUMENT"), std::string::npos) << line;
  }
  // Neither the parent directory nor the first served one may have gained a file named bad from
  // any refused call.
  EXPECT_FALSE(FileExists("/data/vendor/radio/bad"));
  EXPECT_FALSE(FileExists("/data/vendor/radio/mds/bad"));
}

TEST_F(RpcFileServicesE2eTest, FileOperationBoundsItsRequestsAndAnswers) {
  // A name over 40 characters and data over 4000 bytes do not decode, with one status.
  EXPECT_EQ(Ask("fileop write 1 " + std::string(41, 'n') + " 0 x"),
            "fileop Write answered RESOURCE_EXHAUSTED");
  // 4001 bytes of data is one over the bound, while the 4000 written further down is accepted.
  EXPECT_EQ(Ask("fileop write 1 big 0 %rep:4001:x"), "fileop Write answered RESOURCE_EXHAUSTED");
  EXPECT_EQ(Ask("fileop append 1 big %rep:4001:x"), "fileop Append answered RESOURCE_EXHAUSTED");
  // Requests that fail to decode never reach the disk.
  EXPECT_FALSE(FileExists("/data/vendor/radio/mds/big"));
  // A Read whose name (field 4) is 41 bytes long.
  EXPECT_EQ(Ask("rawcall 7f077c92 5b7866da 2229" + EncodeHex(std::string(41, 'a'))),
            "rawcall 0x7f077c92/0x5b7866da answered RESOURCE_EXHAUSTED");
  EXPECT_EQ(Ask("fileop write 1 big 0 %rep:4000:x"), "fileop Write answered OK");
  // Writing at offset 4000, the current end, extends the file to 5000 bytes: 4000 x then 1000 y.
  EXPECT_EQ(Ask("fileop write 1 big 4000 %rep:1000:y"), "fileop Write answered OK");
  // A read the answer cannot carry is cut to the 4095 bytes that fit.
  const std::string answer = Ask("fileop read 1 big 1 100000");
  // Reading from offset 1 gives 3999 x and then 96 y, 4095 bytes in all; the length now takes two
  // bytes, so the answer is 2 + 1 + 2 + 4095 = 4100 bytes.
  EXPECT_EQ(answer, "fileop Read answered OK size=4100 bytes=080012ff1f" +
                        EncodeHex(std::string(3999, 'x') + std::string(96, 'y')));
}

TEST_F(RpcFileServicesE2eTest, FileOperationNeverWritesThroughASymbolicLink) {
  root_.WriteFile("/data/vendor/radio/target", "keep");
  ASSERT_EQ(symlink(root_.Path("/data/vendor/radio/target").c_str(),
                    root_.Path("/data/vendor/radio/mds/link").c_str()),
            0);
  // Both writing and appending through the link are refused as NOT_FOUND, and the target keeps its
  // contents.
  EXPECT_EQ(Ask("fileop write 1 link 0 evil"), "fileop Write answered NOT_FOUND");
  EXPECT_EQ(Ask("fileop append 1 link evil"), "fileop Append answered NOT_FOUND");
  EXPECT_EQ(ReadFile("/data/vendor/radio/target"), "keep");
  ASSERT_EQ(mkfifo(root_.Path("/data/vendor/radio/mds/fifo").c_str(), 0600), 0);
  // Getting any answer at all shows the daemon does not hang on opening the fifo; a read aborts
  // while a write reports NOT_FOUND.
  EXPECT_EQ(Ask("fileop read 1 fifo 0 10"), "fileop Read answered ABORTED size=0 bytes=");
  EXPECT_EQ(Ask("fileop write 1 fifo 0 x"), "fileop Write answered NOT_FOUND");
}

// ---- Remote file system -----------------------------------------------------------------------

TEST_F(RpcFileServicesE2eTest, RemoteFileSystemReadsInBlocks) {
  const std::string data = Pattern(10000);
  root_.WriteFile("/data/vendor/rfs/ten", data);
  // The answer ends with a timing after "ms=", which changes from run to run, so only its
  // beginning is compared: 10000 bytes in 4000-byte chunks give 4000, 4000 and 2000.
  EXPECT_THAT(
      Ask("rfs read /data/vendor/rfs/ten 20000 4000"),
      ::testing::StartsWith(
          "rfs Read /data/vendor/rfs/ten done OK chunks=3 sizes=4000,4000,2000 bytes=10000 fnv=" +
          Fnv1a(data) + " ms="));
  // A smaller buffer: the first 5000 bytes only.
  EXPECT_NE(
      Ask("rfs read /data/vendor/rfs/ten 5000 4000")
          .find("done OK chunks=2 sizes=4000,1000 bytes=5000 fnv=" + Fnv1a(data.substr(0, 5000))),
      std::string::npos);
  // The daemon's log text is matched exactly as it is printed, spacing included.
  EXPECT_TRUE(daemon_->WaitForOutput(
      "[RemoteFileSystem] File size 10000 exceed requested size5000message will be truncated"));
  // An empty file, and a buffer of 0, send nothing and end OK.
  root_.WriteFile("/data/vendor/rfs/empty", "");
  EXPECT_NE(Ask("rfs read /data/vendor/rfs/empty 100 10").find("done OK chunks=0 sizes= bytes=0"),
            std::string::npos);
  EXPECT_NE(Ask("rfs read /data/vendor/rfs/ten 0 10").find("done OK chunks=0 sizes= bytes=0"),
            std::string::npos);
  // The count of 2 covers both zero-byte transfers, the empty file and the zero-size buffer.
  EXPECT_TRUE(daemon_->WaitForOutput("[RemoteFileSystem] Successfully sent 0 bytes.", 2));
}

TEST_F(RpcFileServicesE2eTest, RemoteFileSystemRefusesWhatItMustNotServeWithoutBlocking) {
  root_.WriteFile("/data/vendor/rfs/ok", "fine");
  ASSERT_EQ(mkfifo(root_.Path("/data/vendor/rfs/fifo").c_str(), 0600), 0);
  struct Case {
    const char* line;
    const char* status;
  };
  // Relative paths, paths with "..", a zero chunk size, a fifo, a directory and a missing file are
  // each refused before any chunk is sent.
  const Case cases[] = {
      {"rfs read data/vendor/rfs/ok 100 10", "INVALID_ARGUMENT"},
      {"rfs read /data/vendor/rfs/../rfs/ok 100 10", "INVALID_ARGUMENT"},
      {"rfs read /data/vendor/rfs/ok 100 0", "INVALID_ARGUMENT"},
      {"rfs read /data/vendor/rfs/fifo 100 10", "NOT_FOUND"},
      {"rfs read /data/vendor/rfs 100 10", "NOT_FOUND"},
      {"rfs read /data/vendor/rfs/missing 100 10", "NOT_FOUND"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(Ask(c.line).find(std::string(" done ") + c.status + " chunks=0"), std::string::npos)
        << c.line;
  }
  EXPECT_EQ(Ask("rfs delete data/vendor/rfs/ok"),
            "rfs Delete data/vendor/rfs/ok answered INVALID_ARGUMENT");
  EXPECT_EQ(Ask("rfs delete /data/vendor/rfs/../rfs/ok"),
            "rfs Delete /data/vendor/rfs/../rfs/ok answered INVALID_ARGUMENT");
  // The link still serves.
  EXPECT_NE(Ask("rfs read /data/vendor/rfs/ok 100 10").find("done OK chunks=1 sizes=4 bytes=4"),
            std::string::npos);
}

TEST_F(RpcFileServicesE2eTest, RemoteFileSystemWriteStreams) {
  // All three appended.
  SimSteps("rfs write a /data/vendor/rfs/out append one,");
  SimSteps("rfs write a /data/vendor/rfs/out append two,");
  SimSteps("rfs write a /data/vendor/rfs/out append three");
  // written_size is the sum of the chunks: 4 + 4 + 5 = 13.
  EXPECT_EQ(Ask("rfs write-end a"), "rfs Write a answered OK written_size=13");
  EXPECT_EQ(ReadFile("/data/vendor/rfs/out"), "one,two,three");
  EXPECT_EQ(Mode("/data/vendor/rfs/out"), DefaultMode());
  // Without the flag on the third, it truncates and leaves its own payload only.
  SimSteps("rfs write b /data/vendor/rfs/out2 append one,");
  SimSteps("rfs write b /data/vendor/rfs/out2 append two,");
  SimSteps("rfs write b /data/vendor/rfs/out2 - three");
  // written_size still counts all 13 bytes sent, although the third chunk, sent without append,
  // truncated the file to its own five bytes.
  EXPECT_EQ(Ask("rfs write-end b"), "rfs Write b answered OK written_size=13");
  EXPECT_EQ(ReadFile("/data/vendor/rfs/out2"), "three");
  // Two streams at once keep their own totals.
  SimSteps("rfs write c /data/vendor/rfs/c append ccc");
  SimSteps("rfs write d /data/vendor/rfs/d append ddddd");
  SimSteps("rfs write c /data/vendor/rfs/c append cccc");
  // Ending stream d first leaves stream c open, and its total of 3 + 4 = 7 is kept apart from d's
  // 5.
  EXPECT_EQ(Ask("rfs write-end d"), "rfs Write d answered OK written_size=5");
  EXPECT_EQ(Ask("rfs write-end c"), "rfs Write c answered OK written_size=7");
  EXPECT_EQ(ReadFile("/data/vendor/rfs/c"), "ccccccc");
  // Delete, then again.
  EXPECT_EQ(Ask("rfs delete /data/vendor/rfs/out"), "rfs Delete /data/vendor/rfs/out answered OK");
  EXPECT_FALSE(FileExists("/data/vendor/rfs/out"));
  // A second delete of the same path reports NOT_FOUND.
  EXPECT_EQ(Ask("rfs delete /data/vendor/rfs/out"),
            "rfs Delete /data/vendor/rfs/out answered NOT_FOUND");
}

TEST_F(RpcFileServicesE2eTest, RemoteFileSystemWriteStreamsEndAtTheFirstRefusal) {
  root_.WriteFile("/data/vendor/radio/target", "keep");
  ASSERT_EQ(symlink(root_.Path("/data/vendor/radio/target").c_str(),
                    root_.Path("/data/vendor/rfs/link").c_str()),
            0);
  struct Case {
    const char* stream;
    const char* path;
    const char* status;
  };
  const Case cases[] = {
      {"link", "/data/vendor/rfs/link", "NOT_FOUND"},
      {"nodir", "/data/vendor/rfs/missing/file", "NOT_FOUND"},
      {"relative", "data/vendor/rfs/x", "INVALID_ARGUMENT"},
      {"dotdot", "/data/vendor/rfs/../x", "INVALID_ARGUMENT"},
  };
  for (const Case& c : cases) {
    // Unlike the streams above, this one answers straight away without write-end, because the
    // first chunk is already refused and the stream ends with nothing written.
    const std::string answer =
        Ask(std::string("rfs write ") + c.stream + " " + c.path + " truncate evil");
    EXPECT_EQ(answer,
              std::string("rfs Write ") + c.stream + " answered " + c.status + " written_size=0")
        << c.path;
  }
  EXPECT_EQ(ReadFile("/data/vendor/radio/target"), "keep");
  EXPECT_FALSE(FileExists("/data/vendor/radio/x"));
}

// Each method of the file operation, property and temperature services logs its own lines, once
// per call, naming what it was asked.
TEST_F(RpcFileServicesE2eTest, EachServiceMethodLogsItsLines) {
  // The thermal node must exist so the temperature call further down has a file to write.
  root_.WriteFile(kThermalNode, "");
  struct Case {
    const char* line;
    std::vector<std::string> logged;
  };
  // The cases build on one another: "abc", then "x" at offset 1, then "yz" appended leave "axcyz",
  // so the read reports 5 bytes, and the get reads the v1 set just before it.
  const Case cases[] = {
      {"fileop write 1 lg 0 abc",
       {"[Write] Start", "[WriteFile] Writing a file /data/vendor/radio/mds/lg",
        "[WriteFile] Successfully wrote"}},
      {"fileop indication 1 lg 1 x", {"[WriteIndication] Start", "[WriteFile] Offset: 1"}},
      {"fileop append 1 lg yz", {"[Append] Start", "[WriteFile] Write bytes size: 2"}},
      {"fileop read 1 lg 0 10",
       {"[Read] Start", "[ReadFile] File path: /data/vendor/radio/mds/lg",
        "[ReadFile] Read size: 5", "[ReadFile] Successfully read"}},
      {"prop set vendor.modem.lg v1", {"Write property vendor.modem.lg with value v1"}},
      {"prop get vendor.modem.lg", {"Property: Read propertyvendor.modem.lg with value v1"}},
      {"temp send 2:45000:1", {"Temp sensor 2 - Update 1 - Temperature 45000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_NE(Ask(c.line).find(" answered OK"), std::string::npos);
    for (const std::string& text : c.logged) {
      EXPECT_TRUE(daemon_->WaitForOutput(text)) << text;
      // The count is over the daemon's whole output so far, so each text listed must not already
      // have been logged by an earlier case.
      EXPECT_EQ(daemon_->CountOutput(text), 1) << text;
    }
  }
}

// ---- Property ---------------------------------------------------------------------------------

TEST_F(RpcFileServicesE2eTest, PropertyGetAndSet) {
  // A name that was never set answers NOT_FOUND with an empty value, unlike the empty value set
  // next, which answers OK.
  EXPECT_EQ(Ask("prop get vendor.modem.never"),
            "prop Get vendor.modem.never answered NOT_FOUND value=\"\"");
  EXPECT_EQ(Ask("prop set vendor.modem.empty"), "prop Set vendor.modem.empty answered OK");
  EXPECT_EQ(Ask("prop get vendor.modem.empty"),
            "prop Get vendor.modem.empty answered OK value=\"\"");
  EXPECT_EQ(Ask("prop set vendor.modem.x some value"), "prop Set vendor.modem.x answered OK");
  EXPECT_EQ(Ask("prop get vendor.modem.x"),
            "prop Get vendor.modem.x answered OK value=\"some value\"");
  // The platform refuses a second set of a read-only property.
  EXPECT_EQ(Ask("prop set ro.vendor.modem.once 1"), "prop Set ro.vendor.modem.once answered OK");
  EXPECT_EQ(Ask("prop set ro.vendor.modem.once 2"),
            "prop Set ro.vendor.modem.once answered NOT_FOUND");
  // A value longer than the platform's read gives.
  root_.WriteFile("/dev/__properties__/vendor.modem.long", std::string(100, 'v'));
  EXPECT_EQ(Ask("prop get vendor.modem.long"),
            "prop Get vendor.modem.long answered OK value=\"" + std::string(91, 'v') + "\"");
  // Garbage, and a name with a NUL inside.
  EXPECT_EQ(Ask("rawcall 7300417 4719c5ed ffff"),
            "rawcall 0x7300417/0x4719c5ed answered INVALID_ARGUMENT");
  EXPECT_EQ(Ask("rawcall 7300417 4725c8e1 0a"),
            "rawcall 0x7300417/0x4725c8e1 answered INVALID_ARGUMENT");
  EXPECT_EQ(Ask("prop set vendor.modem.x\\x00y z"),
            "prop Set vendor.modem.x\\x00y answered INVALID_ARGUMENT");
  EXPECT_TRUE(daemon_->WaitForOutput("Property: Received invalid property set request"));
  EXPECT_TRUE(daemon_->WaitForOutput("Property: Failed to read property vendor.modem.never"));
}

// The platform decides the modem's sets as it decides a vendor daemon's: the vendor's names are
// set, the platform's own are refused and stay as its init left them.
TEST_F(RpcFileServicesE2eTest, PropertySetsFollowThePlatformsPermissions) {
  // The store is seeded first, so a refused set can be shown to leave the earlier value in place.
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.build.type", "userdebug"));
  struct Case {
    const char* name;
    const char* status;
    const char* value_after;  // what a Get then reads ("" and NOT_FOUND when unset)
  };
  const Case cases[] = {
      {"ro.boot.selinux", "NOT_FOUND", nullptr}, {"ro.build.type", "NOT_FOUND", "userdebug"},
      {"persist.sys.x", "NOT_FOUND", nullptr},   {"ctl.start", "NOT_FOUND", nullptr},
      {"vendor.x", "OK", "permissive"},          {"persist.vendor.x", "OK", "permissive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ask(std::string("prop set ") + c.name + " permissive"),
              std::string("prop Set ") + c.name + " answered " + c.status);
    // A null value_after means the get must answer NOT_FOUND with an empty value; otherwise it
    // must answer OK with that value.
    EXPECT_EQ(Ask(std::string("prop get ") + c.name),
              std::string("prop Get ") + c.name +
                  (c.value_after != nullptr ? std::string(" answered OK value=\"") + c.value_after
                                            : std::string(" answered NOT_FOUND value=\"")) +
                  "\"");
    // A store file exists exactly when a value can be read back.
    EXPECT_EQ(FileExists(std::string("/dev/__properties__/") + c.name), c.value_after != nullptr);
  }
  EXPECT_TRUE(daemon_->WaitForOutput("Property: Failed to set property ro.boot.selinux"));
  EXPECT_TRUE(daemon_->WaitForOutput("Write property persist.vendor.x with value permissive"));
}

// ---- Temperature ------------------------------------------------------------------------------

TEST_F(RpcFileServicesE2eTest, TemperaturesReachTheThermalNodeLineByLine) {
  // The old contents are longer than the new ones, so a leftover tail would show if the node were
  // not truncated.
  root_.WriteFile(kThermalNode, "old contents that are longer\n");
  EXPECT_EQ(Ask("temp send 0:45000:1 3:-5:-"), "temp SendTemperatures answered OK");
  // Each sensor becomes one line of sensor, update flag and temperature: "0:45000:1" gives "0 1
  // 45000", and "-" as the flag gives 0, so "3:-5:-" gives "3 0 -5".
  EXPECT_EQ(ReadFile(kThermalNode), "0 1 45000\n3 0 -5\n");
  EXPECT_EQ(Ask("temp send"), "temp SendTemperatures answered OK");
  // Sending no temperatures still truncates the node, leaving it empty.
  EXPECT_EQ(ReadFile(kThermalNode), "");
  EXPECT_EQ(Ask("rawcall 4b10e343 594d0257 0aff"),
            "rawcall 0x4b10e343/0x594d0257 answered INVALID_ARGUMENT");
}

TEST_F(RpcFileServicesE2eTest, TemperaturesWithoutTheNodeAreStillAnsweredOk) {
  // The answer stays OK although the node is absent; only the daemon's log shows the failure, and
  // the node is not created.
  EXPECT_EQ(Ask("temp send 1:20:0"), "temp SendTemperatures answered OK");
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open modem temperature driver"));
  EXPECT_FALSE(FileExists(kThermalNode));
  // Nor is a symbolic link planted in its place followed.
  root_.WriteFile("/data/vendor/radio/target", "keep");
  // The parent directory is needed so that the symbolic link can be planted where the node would
  // be.
  root_.MakeDirs("/sys/devices/platform/cp-tm1");
  ASSERT_EQ(
      symlink(root_.Path("/data/vendor/radio/target").c_str(), root_.Path(kThermalNode).c_str()),
      0);
  EXPECT_EQ(Ask("temp send 1:20:0"), "temp SendTemperatures answered OK");
  // The count of 2 means the second call failed to open the node too, instead of writing through
  // the link.
  EXPECT_TRUE(daemon_->WaitForOutput("Failed to open modem temperature driver", 2));
  EXPECT_EQ(ReadFile("/data/vendor/radio/target"), "keep");
}

}  // namespace
}  // namespace corvane::e2e
