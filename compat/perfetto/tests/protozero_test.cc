#include <gtest/gtest.h>
#include <perfetto.h>

#include <cstdint>
#include <limits>
#include <string>

#include "trace_check.pb.h"

namespace perfetto_test {
namespace {

using perfetto::protos::pbzero::DebugAnnotation;

TEST(ProtozeroMessageTest, ValuesDecodeWithLibprotobuf) {
  protozero::HeapBuffered<DebugAnnotation> msg;
  msg->set_name("root");
  msg->set_int_value(-1);  // Ten bytes, two's complement.
  auto* entry = msg->add_dict_entries();
  entry->set_name(std::string("u"));
  entry->set_uint_value(std::numeric_limits<uint64_t>::max());
  entry = msg->add_dict_entries();
  entry->set_name("d");
  entry->set_double_value(-2.5);
  entry = msg->add_dict_entries();
  entry->set_name("s", 1);
  entry->set_string_value(std::string("with\0nul", 8));
  entry = msg->add_dict_entries();
  entry->set_name("b");
  entry->set_bool_value(true);
  entry->add_array_values()->set_pointer_value(0xdeadbeef);

  trace_check::DebugAnnotation decoded;
  ASSERT_TRUE(decoded.ParseFromString(msg.SerializeAsString()));
  EXPECT_EQ(decoded.name(), "root");
  EXPECT_EQ(decoded.int_value(), -1);
  ASSERT_EQ(decoded.dict_entries_size(), 4);
  EXPECT_EQ(decoded.dict_entries(0).uint_value(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(decoded.dict_entries(1).double_value(), -2.5);
  EXPECT_EQ(decoded.dict_entries(2).string_value(), std::string("with\0nul", 8));
  EXPECT_TRUE(decoded.dict_entries(3).bool_value());
  ASSERT_EQ(decoded.dict_entries(3).array_values_size(), 1);
  EXPECT_EQ(decoded.dict_entries(3).array_values(0).pointer_value(), 0xdeadbeefu);
}

TEST(ProtozeroMessageTest, WritesThroughAStaleNestedPointerAreDropped) {
  protozero::HeapBuffered<DebugAnnotation> msg;
  auto* first = msg->add_dict_entries();
  first->set_name("first");
  auto* grandchild = first->add_dict_entries();
  grandchild->set_name("grandchild");
  msg->add_dict_entries()->set_name("second");  // Finalizes |first| and |grandchild|.
  first->set_uint_value(7);
  grandchild->add_dict_entries()->set_name("late");
  msg->set_name("root");

  trace_check::DebugAnnotation decoded;
  ASSERT_TRUE(decoded.ParseFromString(msg.SerializeAsString()));
  EXPECT_EQ(decoded.name(), "root");
  ASSERT_EQ(decoded.dict_entries_size(), 2);
  EXPECT_FALSE(decoded.dict_entries(0).has_uint_value());
  ASSERT_EQ(decoded.dict_entries(0).dict_entries_size(), 1);
  EXPECT_EQ(decoded.dict_entries(0).dict_entries(0).dict_entries_size(), 0);
  EXPECT_EQ(decoded.dict_entries(1).name(), "second");
}

TEST(ProtoDecoderTest, ReadsFieldsEncodedByLibprotobuf) {
  trace_check::ModemConfig config;
  config.set_event_group(1);
  config.add_allow_hashes(0x388A8390);
  config.add_allow_hashes(-5);
  config.add_deny_hashes(7);
  const std::string bytes = config.SerializeAsString();

  protozero::ProtoDecoder decoder(bytes);
  std::vector<std::pair<uint32_t, int64_t>> fields;
  for (auto f = decoder.ReadField(); f.valid(); f = decoder.ReadField()) {
    fields.emplace_back(f.id(), f.as_int64());
  }
  EXPECT_EQ(decoder.bytes_left(), 0u);
  const std::vector<std::pair<uint32_t, int64_t>> expected = {
      {1, 1}, {2, 0x388A8390}, {2, -5}, {3, 7}};
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(decoder.FindField(3).as_int64(), 7);
  EXPECT_FALSE(decoder.FindField(9).valid());
}

TEST(ProtoDecoderTest, MalformedInputStopsWithBytesLeft) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated varint", std::string("\x08\x80", 2)},
      {"length past the end", std::string("\x0a\x05"
                                          "ab",
                                          4)},
      {"field id 0", std::string("\x00\x01", 2)},
      {"group wire type", std::string("\x0b", 1)},
      {"short fixed32", std::string("\x0d\x01\x02", 3)},
      {"varint longer than ten bytes",
       std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12)},
  };
  for (const auto& c : cases) {
    const std::string bytes = std::string("\x10\x01", 2) + c.bytes;
    protozero::ProtoDecoder decoder(bytes);
    EXPECT_TRUE(decoder.ReadField().valid()) << c.what;
    EXPECT_FALSE(decoder.ReadField().valid()) << c.what;
    EXPECT_GT(decoder.bytes_left(), 0u) << c.what;
    EXPECT_FALSE(decoder.ReadField().valid()) << c.what;
  }
  protozero::ProtoDecoder empty(nullptr, 0);
  EXPECT_FALSE(empty.ReadField().valid());
  EXPECT_EQ(empty.bytes_left(), 0u);
}

TEST(DataSourceConfigTest, KeepsUnknownFieldsThroughARoundTrip) {
  trace_check::DataSourceConfig original;
  original.set_name("android.norrel.modem_insight");
  original.mutable_modem_config()->add_allow_hashes(42);
  original.mutable_track_event_config()->add_enabled_categories("tea_insight");
  original.set_legacy_config("legacy");
  // Fields the stand-in does not know: the target buffer (2) and a made-up sub-config.
  original.GetReflection()->MutableUnknownFields(&original)->AddVarint(2, 3);
  original.GetReflection()->MutableUnknownFields(&original)->AddLengthDelimited(4321, "x");
  const std::string bytes = original.SerializeAsString();

  perfetto::DataSourceConfig config;
  ASSERT_TRUE(config.ParseFromString(bytes));
  EXPECT_EQ(config.name(), "android.norrel.modem_insight");
  EXPECT_EQ(config.modem_config_raw(), original.modem_config().SerializeAsString());
  EXPECT_EQ(config.track_event_config_raw(), original.track_event_config().SerializeAsString());
  EXPECT_EQ(config.legacy_config(), "legacy");

  trace_check::DataSourceConfig again;
  ASSERT_TRUE(again.ParseFromString(config.SerializeAsString()));
  EXPECT_EQ(again.SerializeAsString(), bytes);
}

TEST(DataSourceConfigTest, MalformedBytesAreRefused) {
  perfetto::DataSourceConfig config;
  EXPECT_FALSE(
      config.ParseFromString(std::string("\x0a\x03"
                                         "ab",
                                         4)));
  EXPECT_TRUE(config.name().empty());
}

}  // namespace
}  // namespace perfetto_test
