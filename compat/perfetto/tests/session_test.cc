#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "test_categories.h"
#include "test_sessions.h"
#include "trace_config_file.h"
#include "trace_reader.h"
#include "trace_sink.h"

extern char** environ;

namespace perfetto_test {
namespace {

TEST(FileSessionTest, FileIsACompleteTraceAfterEveryPacket) {
  corvane::testing::TempRoot root;
  ASSERT_TRUE(perfetto::TrackEvent::Register());
  const std::string path = root.Path("/trace.perfetto-trace");
  android::base::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0);
  auto session = StartSession({TrackEventSource({"other"})}, fd.get());
  fd.reset();  // The session keeps its own descriptor.

  TRACE_EVENT_BEGIN("other", "one");
  EXPECT_EQ(PacketsWithTrackEvent(DecodeTrace(ReadFileBytes(path))).size(), 1u);
  TRACE_EVENT_END("other");
  EXPECT_EQ(PacketsWithTrackEvent(DecodeTrace(ReadFileBytes(path))).size(), 2u);

  session->StopBlocking();
  TRACE_EVENT_BEGIN("other", "after stop");
  EXPECT_EQ(PacketsWithTrackEvent(DecodeTrace(ReadFileBytes(path))).size(), 2u);
  EXPECT_TRUE(session->ReadTraceBlocking().empty());
}

TEST(TraceSinkTest, AFailedWriteEndsTheFileOnTheLastWholeRecord) {
  corvane::testing::TempRoot root;
  const std::string path = root.Path("/full.perfetto-trace");
  const std::string errors = root.Path("/stderr");
  // 30 bytes of packet: the timestamp field, repeated.
  std::string packet;
  for (int i = 0; i < 15; ++i) packet += std::string("\x40\x05", 2);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The file may not grow past 100 bytes: the fourth 32-byte record is cut short. A 4-byte
    // record would still fit afterwards, but nothing is written after a failure.
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    perfetto::internal::TraceSink sink(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                                       path);
    for (int i = 0; i < 5; ++i) {
      sink.WritePacket(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    }
    sink.WritePacket(reinterpret_cast<const uint8_t*>(packet.data()), 2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 96);
  EXPECT_EQ(DecodeTrace(ReadFileBytes(path)).packet_size(), 3);
  const std::string logged = ReadFileBytes(errors);
  EXPECT_EQ(logged.find("cannot write the trace"), logged.rfind("cannot write the trace"));
  EXPECT_NE(logged.find("cannot write the trace to " + path), std::string::npos) << logged;
}

TEST(TraceConfigFileTest, ParsesCategoriesDataSourcesAndOutput) {
  perfetto::internal::TraceConfigFile file;
  std::string error;
  ASSERT_TRUE(
      perfetto::internal::ParseTraceConfigText("# modem tracing\n"
                                               "output /tmp/x.perfetto-trace\n"
                                               "category tea_insight other   # two at once\n"
                                               "\n"
                                               "data_source android.norrel.modem_insight\n"
                                               "  event_group 2\n"
                                               "  allow 0x388A8390 12\n"
                                               "  allow -3\n"
                                               "  deny 7\n"
                                               "data_source plain.source\r\n",
                                               &file, &error))
      << error;
  EXPECT_EQ(file.output, "/tmp/x.perfetto-trace");
  const auto& sources = file.config.data_sources();
  ASSERT_EQ(sources.size(), 3u);

  // Read back through libprotobuf, as a data source would receive them.
  trace_check::DataSourceConfig track_event, modem, plain;
  ASSERT_TRUE(track_event.ParseFromString(sources[0].config().SerializeAsString()));
  ASSERT_TRUE(modem.ParseFromString(sources[1].config().SerializeAsString()));
  ASSERT_TRUE(plain.ParseFromString(sources[2].config().SerializeAsString()));
  EXPECT_EQ(track_event.name(), "track_event");
  EXPECT_EQ(track_event.track_event_config().disabled_categories_size(), 1);
  EXPECT_EQ(track_event.track_event_config().disabled_categories(0), "*");
  ASSERT_EQ(track_event.track_event_config().enabled_categories_size(), 2);
  EXPECT_EQ(track_event.track_event_config().enabled_categories(1), "other");

  EXPECT_EQ(modem.name(), "android.norrel.modem_insight");
  EXPECT_EQ(modem.modem_config().event_group(), 2);
  ASSERT_EQ(modem.modem_config().allow_hashes_size(), 3);
  EXPECT_EQ(modem.modem_config().allow_hashes(0), 0x388A8390);
  EXPECT_EQ(modem.modem_config().allow_hashes(1), 12);
  EXPECT_EQ(modem.modem_config().allow_hashes(2), -3);
  ASSERT_EQ(modem.modem_config().deny_hashes_size(), 1);
  EXPECT_EQ(modem.modem_config().deny_hashes(0), 7);

  EXPECT_EQ(plain.name(), "plain.source");
  EXPECT_FALSE(plain.has_modem_config() && plain.modem_config().ByteSizeLong() > 0);
}

TEST(TraceConfigFileTest, MalformedConfigsAreRefusedWithTheLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"category a\n", "line 1: no \"output\" file"},
      {"output /tmp/t\n", "nothing to record"},
      {"output /tmp/t\ncategory a\nbuffer 10\n", "line 3: unknown keyword \"buffer\""},
      {"output /tmp/t\nallow 1\n", "line 2: \"allow\" before any \"data_source\""},
      {"output /tmp/t\ndata_source x\ndeny 0x\n", "line 3: \"0x\" is not a 64-bit number"},
      {"output /tmp/t\ndata_source x\nallow 9223372036854775808\n", "is not a 64-bit number"},
      {"output /tmp/t\ndata_source x\nallow 0x8000000000000000\n", "is not a 64-bit number"},
      {"output /tmp/t\ndata_source x\nevent_group 1 2\n", "\"event_group\" takes one value"},
      {"output /tmp/a /tmp/b\n", "line 1: \"output\" takes one path"},
      {"output /tmp/a\noutput /tmp/b\n", "line 2: \"output\" given twice"},
      {"output /tmp/a\ndata_source\n", "line 2: \"data_source\" takes one name"},
  };
  for (const auto& c : cases) {
    perfetto::internal::TraceConfigFile file;
    std::string error;
    EXPECT_FALSE(perfetto::internal::ParseTraceConfigText(c.text, &file, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

struct ProgramResult {
  int status = 0;
  std::string stderr_text;
};

// Runs the example program with CORVANE_TRACE_CONFIG naming |config_path|.
ProgramResult RunExampleWriter(const corvane::testing::TempRoot& root,
                               const std::string& config_path) {
  ProgramResult result;
  const std::string stderr_path = root.Path("/writer.stderr");
  setenv("CORVANE_TRACE_CONFIG", config_path.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  char* argv[] = {const_cast<char*>(PERFETTO_EXAMPLE_WRITER), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, PERFETTO_EXAMPLE_WRITER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("CORVANE_TRACE_CONFIG");
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  if (rc == 0) {
    EXPECT_EQ(waitpid(pid, &result.status, 0), pid);
  }
  result.stderr_text = ReadFileBytes(stderr_path);
  return result;
}

TEST(ExampleWriterTest, RecordsWhatTheConfigFileAsksForAndSurvivesBeingKilled) {
  corvane::testing::TempRoot root;
  const std::string trace_path = root.Path("/modem.perfetto-trace");
  root.WriteFile("/trace.cfg", "output " + trace_path +
                                   "\n"
                                   "category tea_insight\n"
                                   "data_source android.norrel.modem_insight\n"
                                   "  deny 0x55667788\n");
  const ProgramResult run = RunExampleWriter(root, root.Path("/trace.cfg"));
  // Like the daemon, the program never shuts tracing down: it dies by a signal.
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.stderr_text;
  EXPECT_EQ(WTERMSIG(run.status), SIGKILL);
  EXPECT_NE(run.stderr_text.find("recording a trace into " + trace_path), std::string::npos)
      << run.stderr_text;

  const trace_check::Trace trace = DecodeTrace(ReadFileBytes(trace_path));
  const auto events = PacketsWithTrackEvent(trace);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].track_event().name(), "ModemKernelMetrics");
  EXPECT_EQ(events[0].track_event().categories(0), "tea_insight");
  ASSERT_EQ(events[0].track_event().debug_annotations_size(), 1);
  const auto& root_annotation = events[0].track_event().debug_annotations(0);
  EXPECT_EQ(root_annotation.name(), "kernel_metrics");
  ASSERT_EQ(root_annotation.dict_entries_size(), 1);
  EXPECT_EQ(root_annotation.dict_entries(0).name(), "pcie_link_state_info");
  ASSERT_EQ(root_annotation.dict_entries(0).dict_entries_size(), 2);
  EXPECT_EQ(root_annotation.dict_entries(0).dict_entries(0).string_value(), "L0");
  EXPECT_EQ(root_annotation.dict_entries(0).dict_entries(1).int_value(), 0);
  const auto* track = FindTrack(trace, events[0].track_event().track_uuid());
  ASSERT_NE(track, nullptr);
  EXPECT_TRUE(track->has_thread());

  const auto modem = PacketsWithModemEvents(trace);
  ASSERT_EQ(modem.size(), 1u);
  ASSERT_EQ(modem[0].modem_events().events_size(), 2);  // The denied token is left out.
  EXPECT_EQ(modem[0].modem_events().events(0), std::string("\x44\x33\x22\x11", 4));
  EXPECT_EQ(modem[0].modem_events().events(1), std::string("\x44\x33\x22\x11\x05", 5));
}

TEST(TraceFileTest, ASecondOpenWhileTheFirstIsHeldFailsAndLeavesTheFile) {
  corvane::testing::TempRoot root;
  const std::string path = root.Path("/held.perfetto-trace");
  std::string error;
  android::base::unique_fd first = perfetto::internal::OpenTraceFile(path, &error);
  ASSERT_TRUE(first.ok()) << error;
  ASSERT_EQ(write(first.get(), "abc", 3), 3);
  android::base::unique_fd second = perfetto::internal::OpenTraceFile(path, &error);
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(error, "the trace file " + path + " is held by another session");
  EXPECT_EQ(ReadFileBytes(path), "abc");  // not truncated by the refused open
  // Free again once the holder has gone; the new holder starts an empty file.
  first.reset();
  android::base::unique_fd third = perfetto::internal::OpenTraceFile(path, &error);
  EXPECT_TRUE(third.ok()) << error;
  EXPECT_EQ(ReadFileBytes(path), "");
}

// An output someone else may have opened is replaced before it is locked: a descriptor opened
// while the file was readable keeps its access, and its holder could hold the lock for good. A
// FIFO or a link at the path is replaced too, never used or followed, and nothing blocks.
TEST(TraceFileTest, AnOutputOthersCouldHaveOpenedIsReplacedBeforeItIsLocked) {
  struct Case {
    const char* name;
    mode_t mode;            // of the file planted (0 for the plants below)
    uid_t owner;            // of the file planted
    bool locked_by_nobody;  // a user with no rights opens it and holds its lock
    bool fifo;
    bool link_out;  // a link to a file outside, which must stay as it was
  };
  constexpr uid_t kNobody = 65534;
  const std::vector<Case> cases = {
      {"0644 output of an earlier run, locked by nobody", 0644, 0, true, false, false},
      {"0600 output owned by nobody", 0600, kNobody, true, false, false},
      {"FIFO", 0, 0, false, true, false},
      {"link to a file outside", 0, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempRoot root;
    ASSERT_EQ(chmod(root.dir().c_str(), 0755), 0);  // nobody may reach the output
    const std::string path = root.Path("/out.perfetto-trace");
    const std::string outside = root.Path("/outside");
    root.WriteFile("/outside", "OUTSIDE");
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    pid_t holder = -1;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else if (c.link_out) {
      ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    } else {
      root.WriteFile("/out.perfetto-trace", "old trace");
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    }
    if (c.locked_by_nobody) {
      ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
      ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
      holder = fork();
      ASSERT_GE(holder, 0);
      if (holder == 0) {
        close(release[1]);  // so that the parent's close ends the wait below
        close(ready[0]);
        char byte = 0;
        const bool held = setgid(kNobody) == 0 && setuid(kNobody) == 0 && [&] {
          const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
          return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        }();
        byte = held ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        if (read(release[0], &byte, 1) < 0) _exit(2);
        _exit(0);
      }
      close(ready[1]);
      close(release[0]);
      char byte = 0;
      ASSERT_EQ(read(ready[0], &byte, 1), 1);
      ASSERT_EQ(byte, 'y') << "nobody could not open and lock the planted output";
    }

    std::string error;
    android::base::unique_fd fd = perfetto::internal::OpenTraceFile(path, &error);
    EXPECT_TRUE(fd.ok()) << error;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(root.ReadFile("/outside"), "OUTSIDE");
    // The next session finds its own private output and keeps it: held, so refused.
    android::base::unique_fd second = perfetto::internal::OpenTraceFile(path, &error);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(error, "the trace file " + path + " is held by another session");

    if (holder > 0) {
      close(release[1]);
      close(ready[0]);
      int status = 0;
      ASSERT_EQ(waitpid(holder, &status, 0), holder);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
}

// A directory at the output's path is no file to replace: the session does not trace.
TEST(TraceFileTest, ADirectoryAtTheOutputIsRefusedAndKept) {
  corvane::testing::TempRoot root;
  root.MakeDirs("/out.perfetto-trace");
  const std::string path = root.Path("/out.perfetto-trace");
  std::string error;
  EXPECT_FALSE(perfetto::internal::OpenTraceFile(path, &error).ok());
  EXPECT_EQ(error.rfind("cannot open the trace file " + path + ": ", 0), 0u) << error;
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ExampleWriterTest, ASecondProcessNamingTheSameOutputDoesNotTrace) {
  corvane::testing::TempRoot root;
  const std::string trace_path = root.Path("/shared.perfetto-trace");
  root.WriteFile("/trace.cfg", "output " + trace_path + "\ncategory tea_insight\n");
  // The first holds its session until its input ends.
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  android::base::unique_fd input_read(input[0]), input_write(input[1]);
  const std::string first_stderr = root.Path("/first.stderr");
  setenv("CORVANE_TRACE_CONFIG", root.Path("/trace.cfg").c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_read.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 2, first_stderr.c_str(), O_WRONLY | O_CREAT, 0600);
  char* argv[] = {const_cast<char*>(PERFETTO_EXAMPLE_WRITER), const_cast<char*>("hold"), nullptr};
  pid_t first = -1;
  const int rc = posix_spawn(&first, PERFETTO_EXAMPLE_WRITER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("CORVANE_TRACE_CONFIG");
  ASSERT_EQ(rc, 0) << std::strerror(rc);
  input_read.reset();
  for (int i = 0; i < 2000 && ReadFileBytes(first_stderr).find("holding") == std::string::npos;
       ++i) {
    usleep(5000);
  }
  ASSERT_NE(ReadFileBytes(first_stderr).find("holding"), std::string::npos)
      << ReadFileBytes(first_stderr);

  const ProgramResult second = RunExampleWriter(root, root.Path("/trace.cfg"));
  EXPECT_NE(second.stderr_text.find("perfetto: the trace file " + trace_path +
                                    " is held by another session; not tracing"),
            std::string::npos)
      << second.stderr_text;
  EXPECT_EQ(second.stderr_text.find("recording a trace"), std::string::npos);

  input_write.reset();
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  // The first session's trace alone, whole.
  const trace_check::Trace trace = DecodeTrace(ReadFileBytes(trace_path));
  EXPECT_EQ(PacketsWithTrackEvent(trace).size(), 2u);
}

TEST(ExampleWriterTest, BadConfigFileIsReportedAndNothingIsRecorded) {
  corvane::testing::TempRoot root;
  const std::string trace_path = root.Path("/never.perfetto-trace");
  root.WriteFile("/trace.cfg", "output " + trace_path + "\ncategory tea_insight\nbogus 1\n");
  const ProgramResult run = RunExampleWriter(root, root.Path("/trace.cfg"));
  EXPECT_NE(run.stderr_text.find("line 3: unknown keyword \"bogus\"; not tracing"),
            std::string::npos)
      << run.stderr_text;
  EXPECT_NE(access(trace_path.c_str(), F_OK), 0);

  const ProgramResult missing = RunExampleWriter(root, root.Path("/missing.cfg"));
  EXPECT_NE(missing.stderr_text.find("cannot open trace config"), std::string::npos)
      << missing.stderr_text;
}

}  // namespace
}  // namespace perfetto_test
