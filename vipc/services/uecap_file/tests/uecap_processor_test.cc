// Filtering a capability file down to the groups the modem asked for, each answer decoded back
// with the schema.
#include "corvane_platform/vipc/services/uecap_file/uecap_processor.h"

#include <android-base/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "corvane/test_names.h"
#include "corvane/test_root.h"
#include "corvane_platform/vipc/services/uecap_file/proto/carrier_capa.pb.h"
#include "corvane_platform/vipc/services/uecap_file/proto/uecap_file_payload.pb.h"
#include "corvane_platform/vipc/services/uecap_file/testing/uecap_gen.h"
#include "corvane_testing/log_capture.h"

namespace vems::uecap_file {
namespace {

using corvane::uecap_gen::CapaPlan;
using norrel_modem::corvane_platform_core::testing::LogCapture;
using ::testing::ElementsAreArray;

// Directory where the processor leaves a copy of each filtered answer; the fixture creates it so
// the copy can be written.
constexpr char kLogDir[] = "/data/vendor/radio/modem_temp_file/";

// Six EN-DC groups, then four SA groups.
constexpr char kTenGroups[] =
    "B1+n78,B3+n78,B1+B3+n78,B7+n78,B20+n28,B66+n77,n78,n1+n78,n28+n78,n257";

// Serializes a plan into the byte vector form Process takes.
std::vector<char> FileOf(const CapaPlan& plan) {
  const std::string bytes = corvane::uecap_gen::SerializeCarrierCapa(plan);
  return std::vector<char>(bytes.begin(), bytes.end());
}

// Keeps the realistic plan's other fields and replaces only its groups; the default version 7 is
// the one the table test checks in the answer.
std::vector<char> FileWithGroups(const std::string& groups, uint32_t version = 7) {
  CapaPlan plan = corvane::uecap_gen::RealisticPlan(version);
  plan.groups = *corvane::uecap_gen::ParseGroups(groups, nullptr);
  return FileOf(plan);
}

// Partial serialization encodes the payload without checking required fields, and the bytes are
// copied into the fixed-capacity vector Process accepts.
pw::Vector<std::byte, 200> PayloadBytes(const UecapPreprocessingPayload& payload) {
  const std::string bytes = payload.SerializePartialAsString();
  const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
  return pw::Vector<std::byte, 200>(data, data + bytes.size());
}

// Argument order is NW bands, MCC bands, limit, carrier id. Leaving the limit unset leaves
// max_num_combos absent, which the processor logs as 4294967295. Band numbers follow the
// processor's log form: NR bands are offset by 10000, so n78 is 10078.
corvane::uecap_gen::PayloadPlan PlanOf(std::vector<uint32_t> nw = {},
                                       std::vector<uint32_t> mcc = {},
                                       std::optional<uint32_t> limit = std::nullopt,
                                       uint32_t carrier_id = 0) {
  corvane::uecap_gen::PayloadPlan plan;
  plan.carrier_id = carrier_id;
  plan.mcc_bands = std::move(mcc);
  plan.nw_bands = std::move(nw);
  plan.max_num_combos = limit;
  return plan;
}

UecapPreprocessingPayload Payload(const corvane::uecap_gen::PayloadPlan& plan) {
  return *corvane::uecap_gen::BuildPayload(plan, nullptr);
}

// Gives one name per group, in answer order, from its first combination, for comparison with a
// row's kept list.
std::vector<std::string> GroupNames(const CarrierCapa& capa) {
  std::vector<std::string> names;
  for (const BandComboGroup& group : capa.combo_list()) {
    names.push_back(corvane::uecap_gen::FirstComboName(group));
  }
  return names;
}

// The processor keeps state across Process calls, so each test starts from a fresh one.
class UecapProcessorTest : public ::testing::Test {
 protected:
  UecapProcessorTest() { root_.MakeDirs(kLogDir); }

  corvane::testing::TempRoot root_;
  LogCapture log_;
  UecapProcessor processor_;
};

// payload is a function so each run builds its message anew. An OK status means a filtered answer
// was produced; Unavailable means the file goes out unchanged and output stays empty.
struct FilterCase {
  const char* name;
  std::string groups;
  std::function<UecapPreprocessingPayload()> payload;
  pw::Status status;
  std::vector<std::string> kept;        // first combinations of the answer's groups
  std::vector<std::string> logged;      // INFO lines, without "[UECAP] "
  std::vector<std::string> not_logged;  // texts no line contains
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Only the LTE filter mask is set; bit 2 of band1to64 stands for band 3, logged as "Filter band
// 3".
UecapPreprocessingPayload LteMaskOnlyBand1to64Bit2() {
  UecapPreprocessingPayload p;
  p.set_carrier_id(0);
  p.mutable_filter_lte_bands()->set_band1to64(uint64_t{1} << 2);
  return p;
}

// The rows without bands show the quota split. A limit of 5 gives 5 / 2 = 2 each for EN-DC and SA,
// so four groups are kept. A limit of 1 gives 0 each, which is still OK with nothing kept. A limit
// of 10 equals the list size and sends everything unchanged. A non-zero carrier id answers
// Unavailable before any filtering is logged.
const FilterCase kFilterCases[] = {
    {"LteBit2IsBand3AndFirstComboDecides",
     "B3,B3+n78,B3/B1+B7,B1,",
     LteMaskOnlyBand1to64Bit2,
     pw::OkStatus(),
     {"B3", "B3", "-"},
     {"Requested max number combos: 4294967295, filter band size 1", "Filter band 3",
      "Combo_list_size reduced from 5 to 3"},
     {"Max number filtered combos reached", "No filter provided"}},
    {"NrMmwaveBit1IsN257",
     "n257,n258,B2+n257,n78",
     [] {
       // Bit 1 of the NR mmWave word stands for n257, logged as 10257; the expected answer drops
       // B2+n257, whose first combination also holds B2.
       UecapPreprocessingPayload p;
       p.set_carrier_id(0);
       p.mutable_filter_nr_bands()->set_mmwband(uint64_t{1} << 1);
       return p;
     },
     pw::OkStatus(),
     {"n257"},
     {"Filter band 10257"},
     {}},
    {"Band65MasksCountFromBand65",
     "B66+n77,B66+n75,B1+n77",
     [] {
       // Bands above 64 are given as numbers; B1+n77 is not kept, as band 1 is not among the
       // requested bands.
       return Payload(PlanOf({66, 10077, 10075}));
     },
     pw::OkStatus(),
     {"B66+n77", "B66+n75"},
     {"Filter band 66", "Filter band 10075", "Filter band 10077"},
     {}},
    {"SecondMaskWordsStartAtBand65",
     "B65,n65,B66,n66",
     [] {
       // Bit 0 of each second word is band 65 itself, 65 for LTE and 10065 for NR, so B66 and n66
       // stay out.
       UecapPreprocessingPayload p;
       p.set_carrier_id(0);
       p.mutable_filter_lte_bands()->set_band65to128(1);
       p.mutable_filter_nr_bands()->set_band65to128(1);
       return p;
     },
     pw::OkStatus(),
     {"B65", "n65"},
     {"Filter band 65", "Filter band 10065"},
     {}},
    {"MmwaveBitsOfAnLteMaskAddNothing",
     kTenGroups,
     [] {
       // The LTE mask's mmWave bits produce no band, so the filter is empty and the whole file is
       // sent.
       UecapPreprocessingPayload p;
       p.set_carrier_id(0);
       p.mutable_mcc_lte_bands()->set_mmwband(0xff);
       return p;
     },
     pw::Status::Unavailable(),
     {},
     {"Requested max number combos: 4294967295, filter band size 0",
      "No filter provided, return all combos"},
     {}},
    {"MccBandsFilterWithoutNwBands",
     "B1,B3,B1+B3,B1+n78,B7,n78",
     [] {
       // With no NW bands, the MCC bands 1 and 3 filter, keeping the three groups made only of
       // those bands.
       return Payload(PlanOf({}, {1, 3}));
     },
     pw::OkStatus(),
     {"B1", "B3", "B1+B3"},
     {"No NW requested bands, use MCC bands to filter", "Filter band 1", "Filter band 3"},
     {"No filter provided", "is not in MCC band list"}},
    {"NoBandsLimitFiveSplitsTheQuota",
     kTenGroups,
     [] { return Payload(PlanOf({}, {}, 5)); },
     pw::OkStatus(),
     {"B1+n78", "B3+n78", "n78", "n1+n78"},
     {"No filter provided, return ENDC/SA combos each 2", "Max number filtered combos reached",
      "Combo_list_size reduced from 10 to 4"},
     {}},
    {"NoBandsLimitEqualToTheListSendsAll",
     kTenGroups,
     [] { return Payload(PlanOf({}, {}, 10)); },
     pw::Status::Unavailable(),
     {},
     {"No filter provided, return all combos"},
     {"ENDC/SA combos each"}},
    {"NoBandsNoLimitSendsAll",
     kTenGroups,
     [] { return Payload(PlanOf()); },
     pw::Status::Unavailable(),
     {},
     {"No filter provided, return all combos"},
     {}},
    {"NoBandsLimitOneReturnsNoGroup",
     kTenGroups,
     [] { return Payload(PlanOf({}, {}, 1)); },
     pw::OkStatus(),
     {},
     {"No filter provided, return ENDC/SA combos each 0", "Combo_list_size reduced from 10 to 0"},
     {"Max number filtered combos reached"}},
    {"NwBandOutsideMccIsLoggedAndStillFilters",
     kTenGroups,
     [] {
       // 10078 is outside the MCC list {3} and is logged, yet it still filters; band 3 is inside
       // the list and is not logged.
       return Payload(PlanOf({3, 10078}, {3}));
     },
     pw::OkStatus(),
     {"B3+n78", "n78"},
     {"NW requested band [10078] is not in MCC band list"},
     {"NW requested band [3]"}},
    {"FilterWithLimitZeroStillReturnsTheFirstMatch",
     kTenGroups,
     [] { return Payload(PlanOf({10078}, {}, 0)); },
     pw::OkStatus(),
     {"n78"},
     {"Requested max number combos: 0, filter band size 1", "Max number filtered combos reached"},
     {}},
    {"FilterStopsAtTheLimit",
     kTenGroups,
     [] {
       // Three groups match in file order, B1+n78, B3+n78 and B1+B3+n78; the limit of 2 stops
       // after the first two.
       return Payload(PlanOf({1, 3, 10078}, {}, 2));
     },
     pw::OkStatus(),
     {"B1+n78", "B3+n78"},
     {"Max number filtered combos reached"},
     {}},
    {"NonZeroCarrierIdFiltersNothing",
     kTenGroups,
     [] { return Payload(PlanOf({3}, {}, std::nullopt, 7)); },
     pw::Status::Unavailable(),
     {},
     {},
     {"Filter band", "platform config"}},
};

// Runs each row with the fixture's fresh processor, so no row sees a file cached by another.
class FilterTableTest : public UecapProcessorTest,
                        public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTableTest, AnswersAsTheTableSays) {
  const FilterCase& c = GetParam();
  const std::vector<char> file = FileWithGroups(c.groups);
  CarrierCapa platform;
  // The unfiltered file is parsed here as the reference the answer is checked against.
  ASSERT_TRUE(platform.ParseFromArray(file.data(), static_cast<int>(file.size())));
  std::string output;
  EXPECT_EQ(processor_.Process(file, PayloadBytes(c.payload()), output), c.status);
  for (const std::string& line : c.logged) {
    EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] " + line)) << line;
  }
  for (const std::string& text : c.not_logged) EXPECT_FALSE(log_.AnyContains(text)) << text;
  // A refused or unfiltered request leaves output untouched.
  if (!c.status.ok()) {
    EXPECT_TRUE(output.empty());
    return;
  }
  CarrierCapa reduced;
  ASSERT_TRUE(reduced.ParseFromString(output));
  EXPECT_THAT(GroupNames(reduced), ElementsAreArray(c.kept));
  // Whole groups, every combination and parameter, in file order.
  int from = 0;
  for (const BandComboGroup& group : reduced.combo_list()) {
    // The search only moves forward, so each kept group must equal a later platform group byte for
    // byte; a reordered or trimmed group runs past the end.
    while (from < platform.combo_list_size() &&
           platform.combo_list(from).SerializeAsString() != group.SerializeAsString()) {
      ++from;
    }
    EXPECT_LT(from++, platform.combo_list_size()) << "group not copied whole or out of order";
  }
  EXPECT_EQ(reduced.version(), 7u);
  // The header fields of the platform file must come through unchanged.
  EXPECT_EQ(reduced.fs_dl_pcc_list_size(), platform.fs_dl_pcc_list_size());
  EXPECT_EQ(reduced.carrier_extra_feat_req().SerializeAsString(),
            platform.carrier_extra_feat_req().SerializeAsString());
  // The same bytes are left for inspection, named by their size.
  const std::string copy = kLogDir + std::string("uecap_log_file-") + std::to_string(output.size());
  EXPECT_EQ(root_.ReadFile(copy), output);
  // The test expects this success line at ERROR level.
  EXPECT_TRUE(
      log_.Has(android::base::ERROR, "[UECAP] DONE write filtered content to file " + copy));
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterTableTest, ::testing::ValuesIn(kFilterCases),
                         corvane::testing::RowName());

// An empty payload means nothing to filter by, so the file goes out unchanged.
TEST_F(UecapProcessorTest, NoPayloadSendsTheFileUnchanged) {
  std::string output;
  EXPECT_EQ(processor_.Process(FileWithGroups(kTenGroups), pw::Vector<std::byte, 1>(), output),
            pw::Status::Unavailable());
  EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] Requested without payload"));
}

// Carrier id 7 makes Process stop right after logging the payload size. The next call with a
// version 9 file filters that file, showing the first file was not kept.
TEST_F(UecapProcessorTest, CarrierIdSetLogsNothingAfterThePayloadSize) {
  std::string output;
  const auto payload = PayloadBytes(Payload(PlanOf({3}, {}, std::nullopt, 7)));
  EXPECT_EQ(processor_.Process(FileWithGroups(kTenGroups), payload, output),
            pw::Status::Unavailable());
  EXPECT_THAT(log_.messages(), ElementsAreArray({"[UECAP] Requested with payload size: " +
                                                 std::to_string(payload.size())}));
  // Nothing was cached: the next file is the one filtered.
  EXPECT_EQ(
      processor_.Process(FileWithGroups("n78", 9), PayloadBytes(Payload(PlanOf({10078}))), output),
      pw::OkStatus());
  CarrierCapa reduced;
  ASSERT_TRUE(reduced.ParseFromString(output));
  EXPECT_EQ(reduced.version(), 9u);
}

// A file holding only a combo list still yields an answer in which each header field is present.
TEST_F(UecapProcessorTest, AbsentHeaderFieldsAreStillPresentInTheAnswer) {
  CarrierCapa bare;
  CapaPlan plan;
  plan.groups = *corvane::uecap_gen::ParseGroups("n78", nullptr);
  *bare.add_combo_list() = corvane::uecap_gen::BuildCarrierCapa(plan).combo_list(0);
  const std::string bytes = bare.SerializeAsString();
  std::string output;
  ASSERT_EQ(processor_.Process(std::vector<char>(bytes.begin(), bytes.end()),
                               PayloadBytes(Payload(PlanOf({10078}))), output),
            pw::OkStatus());
  CarrierCapa reduced;
  ASSERT_TRUE(reduced.ParseFromString(output));
  EXPECT_TRUE(reduced.has_version());
  EXPECT_TRUE(reduced.has_carrier_category_id());
  EXPECT_TRUE(reduced.has_carrier_extra_feat_req());
  EXPECT_TRUE(reduced.has_integrity_protection_field());
  EXPECT_EQ(reduced.combo_list_size(), 1);
}

// A negative category id and a non-default integrity field must survive unchanged, like every
// other field outside the combo list.
TEST_F(UecapProcessorTest, EveryFieldOutsideTheListIsCarriedThrough) {
  CapaPlan plan = corvane::uecap_gen::RealisticPlan(11);
  plan.carrier_category_id = -4;
  plan.integrity_protection_field = 0x55;
  const CarrierCapa platform = corvane::uecap_gen::BuildCarrierCapa(plan);
  std::string output;
  ASSERT_EQ(processor_.Process(FileOf(plan), PayloadBytes(Payload(PlanOf({10078}))), output),
            pw::OkStatus());
  CarrierCapa reduced;
  ASSERT_TRUE(reduced.ParseFromString(output));
  CarrierCapa expected = platform;
  expected.clear_combo_list();
  reduced.clear_combo_list();
  EXPECT_EQ(reduced.SerializeAsString(), expected.SerializeAsString());
}

// Both calls use the same filter on 10078. The second answer still carries version 1 and has no
// n78+n1 group, so it comes from the first file.
TEST_F(UecapProcessorTest, LaterRequestsFilterTheFirstFile) {
  const auto payload = PayloadBytes(Payload(PlanOf({10078})));
  std::string output;
  ASSERT_EQ(processor_.Process(FileWithGroups("n78,B3", 1), payload, output), pw::OkStatus());
  EXPECT_FALSE(log_.AnyContains("platform config already available"));
  output.clear();
  ASSERT_EQ(processor_.Process(FileWithGroups("n78,n78+n1", 2), payload, output), pw::OkStatus());
  EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] platform config already available"));
  CarrierCapa reduced;
  ASSERT_TRUE(reduced.ParseFromString(output));
  EXPECT_EQ(reduced.version(), 1u);
  EXPECT_THAT(GroupNames(reduced), ElementsAreArray({"n78"}));
}

// Halving the file cuts a field short, which gives DataLoss and an empty output. A parse failure
// is not cached, so the next file, version 3, is the one filtered.
TEST_F(UecapProcessorTest, AFileThatDoesNotParseIsNeverCached) {
  const auto payload = PayloadBytes(Payload(PlanOf({10078})));
  // A length that runs past the end of the file.
  std::vector<char> torn = FileWithGroups(kTenGroups);
  torn.resize(torn.size() / 2);
  std::string output;
  EXPECT_EQ(processor_.Process(torn, payload, output), pw::Status::DataLoss());
  EXPECT_TRUE(output.empty());
  EXPECT_TRUE(log_.AnyContains("[UECAP] Failed to parse the platform config"));

  ASSERT_EQ(processor_.Process(FileWithGroups("n78", 3), payload, output), pw::OkStatus());
  EXPECT_FALSE(log_.AnyContains("platform config already available"));
  CarrierCapa reduced;
  ASSERT_TRUE(reduced.ParseFromString(output));
  EXPECT_EQ(reduced.version(), 3u);
}

TEST_F(UecapProcessorTest, ThePayloadIsUsedAsFarAsItDecodes) {
  // The NW mask decodes, then the message is cut inside max_num_combos.
  std::string bytes = Payload(PlanOf({10078}, {}, 300)).SerializeAsString();
  // Dropping the last byte leaves max_num_combos unfinished, while the NW band before it still
  // decodes and filters.
  bytes.pop_back();
  const auto* data = reinterpret_cast<const std::byte*>(bytes.data());
  std::string output;
  EXPECT_EQ(processor_.Process(FileWithGroups(kTenGroups),
                               pw::Vector<std::byte, 200>(data, data + bytes.size()), output),
            pw::OkStatus());
  EXPECT_TRUE(log_.Has(android::base::INFO, "[UECAP] Filter band 10078"));
}

// A separate processor first writes the copy to learn its name, which comes from the answer's
// size. The copy is then replaced by a link to another file. The fresh processor must fail to open
// the link and leave that file's content as it was.
TEST_F(UecapProcessorTest, ALinkPlantedAtTheCopyPathIsNotFollowed) {
  const auto payload = PayloadBytes(Payload(PlanOf({10078})));
  const std::vector<char> file = FileWithGroups(kTenGroups);
  std::string output;
  {
    // A separate instance, so processor_ has not cached the file before the link is planted.
    UecapProcessor probe;
    ASSERT_EQ(probe.Process(file, payload, output), pw::OkStatus());
  }
  const std::string copy = kLogDir + std::string("uecap_log_file-") + std::to_string(output.size());
  ASSERT_EQ(unlink(root_.Path(copy).c_str()), 0);
  root_.WriteFile("/data/vendor/radio/victim", "keep");
  ASSERT_EQ(symlink(root_.Path("/data/vendor/radio/victim").c_str(), root_.Path(copy).c_str()), 0);
  log_.Clear();
  output.clear();
  EXPECT_EQ(processor_.Process(file, payload, output), pw::OkStatus());
  EXPECT_TRUE(log_.Has(android::base::ERROR, "[UECAP] Cannot open a file " + copy));
  EXPECT_EQ(root_.ReadFile("/data/vendor/radio/victim"), "keep");
}

// The test expects the copy write to fail with only a log line, while Process still returns OK
// with a non-empty answer.
TEST_F(UecapProcessorTest, AMissingCopyDirectoryOnlyLogs) {
  corvane::testing::TempRoot bare_root;
  std::string output;
  EXPECT_EQ(processor_.Process(FileWithGroups(kTenGroups), PayloadBytes(Payload(PlanOf({10078}))),
                               output),
            pw::OkStatus());
  EXPECT_TRUE(log_.AnyContains("[UECAP] Cannot open a file " + std::string(kLogDir)));
  EXPECT_FALSE(output.empty());
}

}  // namespace
}  // namespace vems::uecap_file
