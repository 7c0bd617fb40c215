// The modem's reads and sets of system properties, against the property store of a root of the
// test's own: each method's answer, what the store holds afterwards and the lines logged.
#include "corvane_platform/vipc/services/property/property.h"

#include <gtest/gtest.h>
#include <sys/system_properties.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/property/proto/property.pb.h"
#include "corvane_testing/log_capture.h"
#include "corvane_testing/property_store.h"
#include "pw_rpc/raw/test_method_context.h"

namespace vems::property {
namespace {

using norrel_modem::corvane_platform_core::testing::LogCapture;

// Every service of this file is built here, so what it is built with is set in one place.
template <typename Context>
std::unique_ptr<Context> MakeContext() {
  return std::make_unique<Context>();
}

using GetContext = PW_RAW_TEST_METHOD_CONTEXT(RpcService, Get);
using SetContext = PW_RAW_TEST_METHOD_CONTEXT(RpcService, Set);

// Field 1 announces five bytes and brings two.
constexpr char kCutShort[] =
    "\x0a\x05"
    "ab";

// A view of the text's bytes with its length taken from the view, so embedded NULs are kept.
pw::ConstByteSpan Bytes(std::string_view text) {
  return pw::as_bytes(pw::span(text.data(), text.size()));
}

template <typename Context>
std::pair<pw::Status, std::string> Call(const std::string& request) {
  std::unique_ptr<Context> context = MakeContext<Context>();
  // Calls the method once. The done() check shows whether the handler finished its responder
  // before the status and payload are read.
  context->call(Bytes(request));
  EXPECT_TRUE(context->done());
  return {context->status(), context->response()};
}

class PropertyServiceTest : public ::testing::Test {
 protected:
  // The store's value of `name`; nullopt when it holds none.
  std::optional<std::string> Stored(const std::string& name) const {
    // The test store keeps each property as a file named after it under this directory of the test
    // root.
    const std::string path = "/dev/__properties__/" + name;
    if (!std::filesystem::exists(root_.Path(path))) return std::nullopt;
    return root_.ReadFile(path);
  }

  corvane::testing::TempRoot root_;
  LogCapture log_;
};

TEST_F(PropertyServiceTest, GetAnswersEveryOutcome) {
  // 120 characters is more than a read buffer of PROP_VALUE_MAX holds, so this case shows the cut
  // value.
  const std::string long_value(120, 'v');
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("vendor.radio.a", "on"));
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("vendor.radio.empty", ""));
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.boot.hardware", "board"));
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("vendor.radio.long", long_value));
  // An entry the store cannot read as a value.
  root_.MakeDirs("/dev/__properties__/vendor.radio.dir");
  struct Case {
    const char* what;
    std::string request;
    pw::Status status;
    std::optional<std::string> value;  // the answer's value; nullopt: an empty payload
    std::string line;
  };
  // Serializes a GetRequest naming `name`. Protobuf strings carry their length, so a name with a
  // NUL reaches the service intact.
  auto request = [](const std::string& name) {
    GetRequest get;
    get.set_property(name);
    return get.SerializeAsString();
  };
  // An empty `line` means the case does not check the log. An absent value means the payload must
  // be empty.
  const Case cases[] = {
      {"a vendor property", request("vendor.radio.a"), pw::OkStatus(), "on",
       "Property: Read propertyvendor.radio.a with value on"},
      {"a platform property", request("ro.boot.hardware"), pw::OkStatus(), "board", ""},
      {"a property set to nothing", request("vendor.radio.empty"), pw::OkStatus(), "",
       "Property: Read propertyvendor.radio.empty with value "},
      {"a value longer than a read takes", request("vendor.radio.long"), pw::OkStatus(),
       long_value.substr(0, PROP_VALUE_MAX - 1), ""},
      {"a property never set", request("vendor.radio.none"), pw::Status::NotFound(), std::nullopt,
       "Property: Failed to read property vendor.radio.none"},
      {"a name that cannot be a property", request("vendor..a"), pw::Status::NotFound(),
       std::nullopt, ""},
      {"an entry that cannot be read", request("vendor.radio.dir"), pw::Status::NotFound(),
       std::nullopt, ""},
      {"a name with a NUL", request(std::string("vendor.radio.a\0x", 16)),
       pw::Status::InvalidArgument(), std::nullopt,
       "Property: Received invalid property get request"},
      {"a request that does not parse", kCutShort, pw::Status::InvalidArgument(), std::nullopt,
       "Property: Received invalid property get request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is cleared before each case so Count sees only this call's lines.
    log_.Clear();
    const auto [status, payload] = Call<GetContext>(c.request);
    EXPECT_EQ(status, c.status);
    // A case with a value parses the payload and compares it; a failing case must leave the
    // payload empty.
    if (c.value) {
      GetResponse response;
      ASSERT_TRUE(response.ParseFromString(payload));
      EXPECT_EQ(response.value(), *c.value);
    } else {
      EXPECT_EQ(payload, "");
    }
    if (!c.line.empty()) {
      // Exactly one matching line is expected for each checked case.
      EXPECT_EQ(log_.Count(c.line), 1) << c.line;
    }
  }
}

TEST_F(PropertyServiceTest, SetAnswersEveryOutcome) {
  // This ro. property already holds a value, so a second set must be refused and must leave
  // "first" in place.
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("ro.vendor.radio.once", "first"));
  ASSERT_TRUE(corvane::testing::WriteStoreProperty("vendor.radio.old", "old"));
  struct Case {
    const char* what;
    std::string request;
    pw::Status status;
    std::string name;
    std::optional<std::string> stored;  // the store's value of `name` afterwards
    std::string line;
  };
  auto request = [](const std::string& name, const std::string& value) {
    SetRequest set;
    set.set_property(name);
    set.set_value(value);
    return set.SerializeAsString();
  };
  // A value of PROP_VALUE_MAX characters is one more than a value can hold along with its
  // terminator.
  const std::string too_long(PROP_VALUE_MAX, 'v');
  // The cases run in order against one shared store. For example, "a value with a NUL" expects
  // vendor.radio.old to still hold "new" from the earlier replace case.
  const Case cases[] = {
      {"a vendor property", request("vendor.radio.a", "on"), pw::OkStatus(), "vendor.radio.a", "on",
       "Write property vendor.radio.a with value on"},
      {"a value replaced", request("vendor.radio.old", "new"), pw::OkStatus(), "vendor.radio.old",
       "new", ""},
      {"an empty value", request("persist.vendor.radio.e", ""), pw::OkStatus(),
       "persist.vendor.radio.e", "", "Write property persist.vendor.radio.e with value "},
      {"a read-only vendor property the first time", request("ro.vendor.radio.new", "1"),
       pw::OkStatus(), "ro.vendor.radio.new", "1", ""},
      {"a read-only vendor property again", request("ro.vendor.radio.once", "second"),
       pw::Status::NotFound(), "ro.vendor.radio.once", "first",
       "Property: Failed to set property ro.vendor.radio.once"},
      {"a platform property", request("sys.usb.config", "adb"), pw::Status::NotFound(),
       "sys.usb.config", std::nullopt, "Property: Failed to set property sys.usb.config"},
      {"a value over the platform's bound", request("vendor.radio.big", too_long),
       pw::Status::NotFound(), "vendor.radio.big", std::nullopt, ""},
      {"a value with a NUL", request("vendor.radio.old", std::string("a\0b", 3)),
       pw::Status::InvalidArgument(), "vendor.radio.old", "new",
       "Property: Received invalid property set request"},
      {"a name with a NUL", request(std::string("vendor.radio.x\0y", 16), "1"),
       pw::Status::InvalidArgument(), "vendor.radio.x", std::nullopt, ""},
      {"a request that does not parse", kCutShort, pw::Status::InvalidArgument(), "ab",
       std::nullopt, "Property: Received invalid property set request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    const auto [status, payload] = Call<SetContext>(c.request);
    EXPECT_EQ(status, c.status);
    // Set never answers with a payload, whether it succeeds or fails.
    EXPECT_EQ(payload, "");
    // The store is checked after each case, so a refused set must leave the old value, or no value
    // at all.
    EXPECT_EQ(Stored(c.name), c.stored);
    if (!c.line.empty()) {
      EXPECT_EQ(log_.Count(c.line), 1) << c.line;
    }
  }
  // What a set stored is what the next get reads.
  const auto [status, payload] = Call<GetContext>([] {
    GetRequest get;
    get.set_property("vendor.radio.a");
    return get.SerializeAsString();
  }());
  EXPECT_EQ(status, pw::OkStatus());
  GetResponse response;
  ASSERT_TRUE(response.ParseFromString(payload));
  EXPECT_EQ(response.value(), "on");
}

}  // namespace
}  // namespace vems::property
