/*
 * Tests a property store that keeps one file per property name under /dev/__properties__ inside a
 * test root. Each PropertyTest gets its own TempRoot, and the tests check that android::base,
 * cutils and the __system_property_* calls all agree on values, defaults, length limits, name
 * rules and vendor permissions. A global initialiser uses the store before main and keeps its
 * results for a later test. Other tests share the store with a helper process started by RunTool,
 * and drive concurrent writers and readers.
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "android-base/properties.h"
#include "android-base/unique_fd.h"
#include "corvane/test_root.h"
#include "corvane_testing/property_store.h"
#include "cutils/properties.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "sys/system_properties.h"

// Passed to posix_spawn so the helper inherits the environment, which is how it finds the same
// root.
extern char** environ;

namespace {

// Static initialisers of the daemon read and set properties before main; the store must work then.
struct StaticInitResult {
  bool set_ok = false;
  std::string read_back;
  bool second_ro_set = true;
  bool dir_was_made = false;
};
// This runs while g_static_init is initialised, before main, where gtest cannot assert. It sets a
// ro. property, reads it back, tries a second set that must be refused, and checks that the store
// directory was created on demand; UsableFromStaticInitialisers checks the results.
StaticInitResult RunDuringStaticInit() {
  StaticInitResult result;
  // A root of its own, removed on every way out; the previous CORVANE_ROOT is restored with it.
  corvane::testing::TempRoot root;
  result.set_ok = android::base::SetProperty("ro.vendor.static.init", "early");
  result.read_back = android::base::GetProperty("ro.vendor.static.init", "");
  result.second_ro_set = android::base::SetProperty("ro.vendor.static.init", "again");
  result.dir_was_made = std::filesystem::is_directory(root.Path("/dev/__properties__"));
  return result;
}
const StaticInitResult g_static_init = RunDuringStaticInit();

class PropertyTest : public ::testing::Test {
 protected:
  // Gives the file path of one property inside this test's store.
  std::string StorePath(const std::string& name) const {
    return root_.Path("/dev/__properties__/" + name);
  }

  // Runs the helper program in another process under the same root; returns its exit status and
  // what it printed.
  int RunTool(const std::vector<std::string>& args, std::string* output = nullptr) {
    android::base::unique_fd read_end;
    android::base::unique_fd write_end;
    // The pipe's write end becomes the child's stdout, so whatever the helper prints can be read
    // here.
    EXPECT_TRUE(android::base::Pipe(&read_end, &write_end));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    std::vector<char*> argv;
    std::string tool = PROPERTY_TOOL_PATH;
    argv.push_back(tool.data());
    // argv needs non-const char*, so the arguments are copied; the copies live until posix_spawn
    // has returned.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawn_error = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or the read loop below would never see end of file
    // once the child exits.
    write_end.reset();
    EXPECT_EQ(spawn_error, 0);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(read_end.get(), buf, sizeof(buf))) > 0)
      text.append(buf, static_cast<size_t>(n));
    read_end.reset();
    int status = 0;
    if (spawn_error == 0) waitpid(pid, &status, 0);
    if (output != nullptr) *output = text;
    // An abnormal exit gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  corvane::testing::TempRoot root_;
};

TEST_F(PropertyTest, UsableFromStaticInitialisers) {
  EXPECT_TRUE(g_static_init.set_ok);
  EXPECT_EQ(g_static_init.read_back, "early");
  EXPECT_FALSE(g_static_init.second_ro_set);
  EXPECT_TRUE(g_static_init.dir_was_made);
}

TEST_F(PropertyTest, SetThenReadThroughEveryInterface) {
  ASSERT_TRUE(android::base::SetProperty("vendor.radio.mode", "rpc"));
  EXPECT_EQ(root_.ReadFile("/dev/__properties__/vendor.radio.mode"), "rpc");
  EXPECT_EQ(android::base::GetProperty("vendor.radio.mode", "dflt"), "rpc");

  char value[PROPERTY_VALUE_MAX];
  // property_get returns the length of the value, 3 for "rpc".
  EXPECT_EQ(property_get("vendor.radio.mode", value, "dflt"), 3);
  EXPECT_STREQ(value, "rpc");
  EXPECT_EQ(__system_property_get("vendor.radio.mode", value), 3);
  EXPECT_STREQ(value, "rpc");

  const prop_info* pi = __system_property_find("vendor.radio.mode");
  ASSERT_NE(pi, nullptr);
  struct Seen {
    std::string name;
    std::string value;
  } seen;
  __system_property_read_callback(
      pi,
      [](void* cookie, const char* name, const char* v, uint32_t) {
        static_cast<Seen*>(cookie)->name = name;
        static_cast<Seen*>(cookie)->value = v;
      },
      &seen);
  EXPECT_EQ(seen.name, "vendor.radio.mode");
  EXPECT_EQ(seen.value, "rpc");

  EXPECT_EQ(property_set("vendor.radio.mode", "legacy"), 0);
  EXPECT_EQ(android::base::GetProperty("vendor.radio.mode", ""), "legacy");
  // Updating a value keeps the same prop_info pointer for the name.
  EXPECT_EQ(__system_property_find("vendor.radio.mode"), pi) << "one prop_info per name";
}

TEST_F(PropertyTest, UnsetAndEmptyProperties) {
  char value[PROPERTY_VALUE_MAX] = "garbage";
  // Never set: not found anywhere, defaults apply.
  EXPECT_EQ(__system_property_find("vendor.unset"), nullptr);
  EXPECT_EQ(android::base::GetProperty("vendor.unset", "d"), "d");
  // For an unset name, the default is copied and its length returned (4 for "dflt"); a null
  // default gives 0 and an empty string.
  EXPECT_EQ(property_get("vendor.unset", value, "dflt"), 4);
  EXPECT_STREQ(value, "dflt");
  EXPECT_EQ(property_get("vendor.unset", value, nullptr), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(__system_property_get("vendor.unset", value), 0);
  EXPECT_STREQ(value, "");

  // Set to "": it exists, reads as empty, and the defaults still apply as on the device.
  ASSERT_TRUE(android::base::SetProperty("persist.vendor.empty", ""));
  EXPECT_NE(__system_property_find("persist.vendor.empty"), nullptr);
  EXPECT_EQ(property_get("persist.vendor.empty", value, ""), 0);
  EXPECT_EQ(android::base::GetProperty("persist.vendor.empty", "d"), "d");
}

TEST_F(PropertyTest, DefaultIsCutToTheValueBuffer) {
  std::string long_default(200, 'x');
  char value[PROPERTY_VALUE_MAX];
  // The 200-character default is cut to 91 characters, which with the terminator fills the
  // PROPERTY_VALUE_MAX buffer.
  EXPECT_EQ(property_get("vendor.unset", value, long_default.c_str()), 91);
  EXPECT_EQ(std::string(value), std::string(91, 'x'));
}

TEST_F(PropertyTest, ValueLengthLimit) {
  struct Case {
    size_t length;
    bool accepted;
  };
  for (const Case& c :
       {Case{0, true}, Case{1, true}, Case{91, true}, Case{92, false}, Case{500, false}}) {
    SCOPED_TRACE(c.length);
    std::string value(c.length, 'v');
    EXPECT_EQ(android::base::SetProperty("vendor.len", value), c.accepted);
    EXPECT_EQ(property_set("vendor.len2", value.c_str()) == 0, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(root_.ReadFile("/dev/__properties__/vendor.len"), value);
    }
  }
  // A refused value leaves the previous one in place.
  EXPECT_EQ(android::base::GetProperty("vendor.len", ""), std::string(91, 'v'));
  // A value with an embedded NUL is refused, even though its length is well inside the limit.
  EXPECT_FALSE(android::base::SetProperty("vendor.nul", std::string("a\0b", 3)));
}

// The daemon sets what the platform's permissions give a vendor daemon; the platform's own
// properties are written to the store by its init and stay as they are.
TEST_F(PropertyTest, SetsFollowTheVendorPermissions) {
  struct Case {
    const char* name;
    bool first_set;
    bool second_set;
  };
  const Case cases[] = {
      {"vendor.x", true, true},
      {"vendor.ro.value", true, true},
      {"persist.vendor.x", true, true},
      {"ro.vendor.x", true, false},
      {"ro.boot.selinux", false, false},
      {"ro.build.type", false, false},
      {"ro.hardware", false, false},
      {"persist.sys.x", false, false},
      {"ctl.start", false, false},
      {"sys.powerctl", false, false},
      {"gsm.version.baseband", false, false},
      {"persist.x", false, false},
      {"ro.persist.vendor.x", false, false},
      {"rox.value", false, false},
      {"vendorx.value", false, false},
      {"vendor", false, false},
      {"a", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(android::base::SetProperty(c.name, "1"), c.first_set);
    EXPECT_EQ(property_set(c.name, "2") == 0, c.second_set);
    EXPECT_EQ(__system_property_set(c.name, "3") == 0, c.second_set);
    // The expected value follows from which sets succeeded: for ro.vendor.x only the first set
    // succeeds, so "1" is read; a refused name never stored anything, so the default "unset" is
    // read.
    const char* const expected = c.second_set ? "3" : c.first_set ? "1" : "unset";
    EXPECT_EQ(android::base::GetProperty(c.name, "unset"), expected);
    // A value the platform put in place is kept from a refused set.
    ASSERT_TRUE(corvane::testing::WriteStoreProperty(c.name, "init"));
    EXPECT_EQ(property_set(c.name, "4") == 0, c.second_set);
    EXPECT_EQ(android::base::GetProperty(c.name, ""), c.second_set ? "4" : "init");
  }
}

TEST_F(PropertyTest, NamesThatCannotBeStored) {
  // Vendor names, so that only the name itself can be what is refused.
  const std::string too_long = "vendor." + std::string(256 - 7, 'n');
  const char* names[] = {
      "vendor.",          "vendor..b",      "vendor.a/b",  "vendor.sp ace",    "vendor.tab\t",
      "vendor.new\nline", "vendor.quote\"", "vendor./abs", "vendor.../escape", "",
      too_long.c_str()};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(android::base::SetProperty(name, "x"));
    EXPECT_LT(property_set(name, "x"), 0);
    EXPECT_EQ(__system_property_find(name), nullptr);
    EXPECT_EQ(android::base::GetProperty(name, "d"), "d");
  }
  // Nothing was written outside the store.
  std::vector<std::string> top;
  // Names such as "vendor.../escape" must not create anything at the top of the root besides
  // "dev".
  for (const auto& entry : std::filesystem::directory_iterator(root_.dir())) {
    top.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(top, ::testing::IsSubsetOf({"dev"}));
  const std::string longest = "vendor." + std::string(255 - 7, 'l');
  const char* legal[] = {"vendor.a", "ro.vendor.boot.cdt_hwid",
                         "persist.vendor.radio.no_modem_board", "vendor.x-y@1:2", longest.c_str()};
  for (const char* name : legal) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(android::base::SetProperty(name, "ok"));
  }
}

TEST_F(PropertyTest, EntryThatCannotBeReadIsAnError) {
  // A directory (or a link) in the store where a value should be: not an unset property.
  root_.MakeDirs("/dev/__properties__/vendor.broken");
  char value[PROPERTY_VALUE_MAX];
  EXPECT_EQ(property_get("vendor.broken", value, "dflt"), -1);
  EXPECT_EQ(__system_property_find("vendor.broken"), nullptr);
  root_.WriteFile("/outside/value", "sentinel");
  // A store entry that is a symlink to a file outside the store is not followed: property_get
  // returns -1 and GetProperty falls back to its default.
  ASSERT_EQ(symlink(root_.Path("/outside/value").c_str(), StorePath("vendor.link").c_str()), 0);
  EXPECT_EQ(property_get("vendor.link", value, "dflt"), -1);
  EXPECT_EQ(android::base::GetProperty("vendor.link", "d"), "d");
}

TEST_F(PropertyTest, OverlongStoredValueReadsAsTheFirst91Bytes) {
  root_.WriteFile("/dev/__properties__/vendor.big", std::string(150, 'b'));
  char value[PROPERTY_VALUE_MAX];
  // A stored file longer than the limit reads as its first 91 bytes.
  EXPECT_EQ(property_get("vendor.big", value, ""), 91);
  EXPECT_EQ(android::base::GetProperty("vendor.big", ""), std::string(91, 'b'));
}

TEST_F(PropertyTest, TypedGetters) {
  struct Case {
    const char* value;  // nullptr: unset
    bool as_bool;       // with default false
    int32_t as_int;     // with default -7, range [-100, 100]
    uint32_t as_uint;   // with default 7, max 1000
  };
  // "0x10" parses as 16 for both integer getters. "101" is outside [-100, 100], so the int getter
  // returns -7, but it is within the unsigned maximum of 1000. "-5" is not accepted as unsigned,
  // so that getter returns 7. The bool getter refuses "TRUE", while " 42" with a leading space
  // still parses as an integer.
  const Case cases[] = {
      {nullptr, false, -7, 7}, {"1", true, 1, 1},       {"true", true, -7, 7},
      {"on", true, -7, 7},     {"y", true, -7, 7},      {"yes", true, -7, 7},
      {"0", false, 0, 0},      {"off", false, -7, 7},   {"-5", false, -5, 7},
      {"0x10", false, 16, 16}, {"101", false, -7, 101}, {"1001", false, -7, 7},
      {"12abc", false, -7, 7}, {"TRUE", false, -7, 7},  {" 42", false, 42, 42},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "<unset>");
    // Each case gets a fresh name, so the unset case is really unset.
    std::string name = "vendor.typed" + std::to_string(n++);
    if (c.value != nullptr) {
      ASSERT_TRUE(android::base::SetProperty(name, c.value));
    }
    EXPECT_EQ(android::base::GetBoolProperty(name, false), c.as_bool);
    EXPECT_EQ(android::base::GetIntProperty<int32_t>(name, -7, -100, 100), c.as_int);
    EXPECT_EQ(android::base::GetUintProperty<uint32_t>(name, 7, 1000), c.as_uint);
  }
  ASSERT_TRUE(android::base::SetProperty("vendor.flag", "false"));
  EXPECT_FALSE(android::base::GetBoolProperty("vendor.flag", true));
  EXPECT_EQ(property_get_bool("vendor.flag", 1), 0);
  EXPECT_EQ(property_get_bool("vendor.none", 1), 1);
  ASSERT_TRUE(android::base::SetProperty("vendor.big", "0x7fffffffff"));
  EXPECT_EQ(property_get_int64("vendor.big", 0), 0x7fffffffffLL);
  // 0x7fffffffff does not fit in 32 bits, so the int32 getter returns its default 3 while the
  // int64 getter reads the value.
  EXPECT_EQ(property_get_int32("vendor.big", 3), 3);
}

TEST_F(PropertyTest, SharedWithAnotherProcessUnderTheSameRoot) {
  ASSERT_TRUE(android::base::SetProperty("vendor.from.parent", "p-value"));
  std::string output;
  // The helper prints the value without a newline. Its exit codes, as used below, are 0 for
  // success, 1 for a refused set and 2 for an unset get.
  EXPECT_EQ(RunTool({"get", "vendor.from.parent"}, &output), 0);
  EXPECT_EQ(output, "p-value");

  EXPECT_EQ(RunTool({"set", "vendor.from.child", "c-value"}), 0);
  EXPECT_EQ(android::base::GetProperty("vendor.from.child", ""), "c-value");

  EXPECT_EQ(RunTool({"set", "ro.vendor.hardware", "sim"}), 0);
  // A read-only property set by the child counts here too, so the parent's own set is refused.
  EXPECT_FALSE(android::base::SetProperty("ro.vendor.hardware", "other"));
  EXPECT_EQ(RunTool({"set", "ro.vendor.hardware", "again"}), 1);
  EXPECT_EQ(RunTool({"set", "ro.hardware", "sim"}), 1);
  EXPECT_EQ(RunTool({"set", "vendor.too.long", std::string(92, 'z')}), 1);
  EXPECT_EQ(RunTool({"get", "vendor.never"}), 2);
}

TEST_F(PropertyTest, RootsAreSeparate) {
  ASSERT_TRUE(android::base::SetProperty("ro.vendor.build.id", "first"));
  {
    // A second TempRoot switches the process to an empty store until it goes out of scope;
    // read-only properties in each root are independent.
    corvane::testing::TempRoot other;
    EXPECT_EQ(android::base::GetProperty("ro.vendor.build.id", "none"), "none");
    EXPECT_TRUE(android::base::SetProperty("ro.vendor.build.id", "second"));
  }
  EXPECT_EQ(android::base::GetProperty("ro.vendor.build.id", ""), "first");
}

TEST_F(PropertyTest, ConcurrentWritersAndReaders) {
  // Every value written is complete and distinct; a reader must only ever see one of them.
  const std::vector<std::string> values = {std::string(91, 'a'), std::string(3, 'b'),
                                           std::string(60, 'c'), "d"};
  ASSERT_TRUE(android::base::SetProperty("vendor.shared", values[0]));
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::atomic<int> failed_writes{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        if (!android::base::SetProperty("vendor.shared", values[(w + i) % values.size()])) {
          failed_writes.fetch_add(1);
        }
        // Each writer also keeps its own property, which must end at "299" if no write was lost.
        android::base::SetProperty("vendor.own" + std::to_string(w), std::to_string(i));
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      // Readers keep going until the writers are done and at least 100 reads have happened in
      // total.
      while (!stop.load() || reads.load() < 100) {
        char value[PROPERTY_VALUE_MAX];
        property_get("vendor.shared", value, "");
        if (std::find(values.begin(), values.end(), value) == values.end()) bad_reads.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  // The first three threads are the writers; stop is set only after all of them have finished.
  for (size_t i = 0; i < 3; ++i) threads[i].join();
  stop.store(true);
  for (size_t i = 3; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(failed_writes.load(), 0);
  for (int w = 0; w < 3; ++w) {
    EXPECT_EQ(android::base::GetProperty("vendor.own" + std::to_string(w), ""), "299");
  }
  // No temporary files are left behind.
  for (const auto& entry : std::filesystem::directory_iterator(root_.Path("/dev/__properties__"))) {
    // A leftover file whose name starts with '.' is taken as a temporary left behind by a write.
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

// In each round, six threads race to set the same read-only property first. Exactly one set must
// succeed, and the stored value must be one of "t0" to "t5".
TEST_F(PropertyTest, RacingFirstSetsOfAReadOnlyPropertyHaveOneWinner) {
  for (int round = 0; round < 20; ++round) {
    std::string name = "ro.vendor.race" + std::to_string(round);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        if (android::base::SetProperty(name, "t" + std::to_string(t))) winners.fetch_add(1);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1) << name;
    EXPECT_THAT(android::base::GetProperty(name, ""), ::testing::StartsWith("t"));
  }
}

}  // namespace
