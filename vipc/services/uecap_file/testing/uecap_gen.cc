/*
 * Builds UE-capability files and filter payloads from small text plans, and turns a parsed
 * capability back into summary lines. Text goes through Split, then ParseBandList, then ParseBand
 * and ParseNumber, and becomes GroupPlan or PayloadPlan values. BuildCarrierCapa expands a
 * CapaPlan into the CarrierCapa message, giving every band fixed per-band values and adding a
 * fixed set of feature sets. BuildPayload turns band lists into mask bits through FillMasks and
 * SetBit. Describe, IsEndcGroup and FirstComboName read a message back. All of it numbers NR band
 * n as 10000 + n, so n78 is 10078.
 */
#include "corvane_platform/vipc/services/uecap_file/testing/uecap_gen.h"

#include <charconv>

namespace corvane::uecap_gen {
namespace {

using namespace vems::uecap_file;

// Same value as kNrBandOffset. A band at or above it is NR, and one below it is LTE.
constexpr uint32_t kNr = 10000;

// Accepts only text that is a whole decimal uint32. Empty text, a sign, trailing characters
// ("12x") or a value past 4294967295 (which from_chars reports as out of range) all give nothing.
std::optional<uint32_t> ParseNumber(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Always returns at least one part. Empty text gives one empty part, and "a,,b," gives "a", "",
// "b", "". Callers see empty parts as empty band lists or bad names.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// Empty text is an empty list, not an error. "B1," fails, because its trailing empty part is not a
// band. The error names the first part that fails.
std::optional<std::vector<uint32_t>> ParseBandList(std::string_view text, char separator,
                                                   std::string* error) {
  std::vector<uint32_t> bands;
  if (text.empty()) return bands;
  for (std::string_view name : Split(text, separator)) {
    std::optional<uint32_t> band = ParseBand(name);
    if (!band) {
      if (error) *error = "bad band \"" + std::string(name) + "\"";
      return std::nullopt;
    }
    bands.push_back(*band);
  }
  return bands;
}

// `n` is the band's number within its radio type, so the NR offset is removed first. For example,
// n78 (10078) gives n = 78 and sets bit 13 of band65to128. n260 sets bit 4 of mmwband. LTE 129 and
// up, NR 129 to 255 and NR above 319 have no bit and return false.
bool SetBit(BandMask& mask, uint32_t band, bool nr) {
  const uint32_t n = nr ? band - kNr : band;
  if (n >= 1 && n <= 64) {
    mask.set_band1to64(mask.band1to64() | (uint64_t{1} << (n - 1)));
  } else if (n >= 65 && n <= 128) {
    mask.set_band65to128(mask.band65to128() | (uint64_t{1} << (n - 65)));
  } else if (nr && n >= 256 && n <= 319) {
    mask.set_mmwband(mask.mmwband() | (uint64_t{1} << (n - 256)));
  } else {
    return false;
  }
  return true;
}

// Both classes of mask, each with all three (required) words once it has a band.
bool FillMasks(const std::vector<uint32_t>& bands, BandMask* (*lte)(UecapPreprocessingPayload&),
               BandMask* (*nr)(UecapPreprocessingPayload&), UecapPreprocessingPayload& payload,
               std::string* error) {
  // The mutable accessor creates the LTE or NR mask on first use, so only a mask that some band
  // reaches appears in the payload.
  for (uint32_t band : bands) {
    const bool is_nr = band >= kNr;
    BandMask& mask = is_nr ? *nr(payload) : *lte(payload);
    // Writing each word back to itself marks it as set, so a word with no band in it is still
    // serialized.
    mask.set_band1to64(mask.band1to64());
    mask.set_band65to128(mask.band65to128());
    mask.set_mmwband(mask.mmwband());
    // The first band without a bit ends the whole fill. BuildPayload then drops the partly filled
    // payload.
    if (!SetBit(mask, band, is_nr)) {
      if (error) *error = "no mask bit for band " + BandName(band);
      return false;
    }
  }
  return true;
}

// Fixed values that depend only on radio type and position. LTE dl_bwc cycles 1, 2, 3 with the
// index. Only the first band (index 0) gets uplink values, and later bands get 0. The per-CC ids
// 1, 2 and 3 follow the same LTE, sub-6, mmWave order in which AddFeatureSets appends its per-CC
// entries.
PerBandPerComboInfo MakeBandInfo(uint32_t band, size_t index) {
  PerBandPerComboInfo info;
  const bool nr = band >= kNr;
  info.set_band(band);
  info.set_dl_bwc(nr ? 1 : static_cast<uint32_t>(1 + index % 3));
  info.set_ul_bwc(index == 0 ? 1 : 0);
  info.set_dl_fs_id(nr ? 2 : 1);
  info.set_ul_fs_id(index == 0 ? 1 : 0);
  // NR bands above n255 count as mmWave, for example n257 and n260 in RealisticGroups.
  const bool mmwave = band > kNr + 255;
  info.add_dl_fs_per_cc_id(nr ? (mmwave ? 3 : 2) : 1);
  // Only sub-6 NR bands carry a second downlink per-CC id.
  if (nr && !mmwave) info.add_dl_fs_per_cc_id(2);
  info.add_ul_fs_per_cc_id(nr ? (mmwave ? 3 : 2) : 1);
  info.set_srs_tx_switch(nr ? (mmwave ? SRS_TX_2T2R : SRS_TX_1T4R) : SRS_TX_1T2R);
  return info;
}

// Appends two DL and two UL feature sets, then one DL and one UL per-CC entry for each of the
// three carrier classes, and then the extra feature requirement. All values are constants, so
// every built file carries the same feature part.
void AddFeatureSets(CarrierCapa& capa) {
  capa.add_fs_dl_list()->set_intraband_freq_sep(0);
  capa.add_fs_dl_list()->set_intraband_freq_sep(3);
  capa.add_fs_ul_list()->set_intraband_freq_sep(0);
  capa.add_fs_ul_list()->set_intraband_freq_sep(2);
  struct Cc {
    SubcarrierSpacing scs;
    uint32_t max_bw;
    bool bw_90mhz;
  };
  // LTE, NR sub-6 and NR mmWave carriers.
  for (const Cc& cc : {Cc{SCS_15, 20, false}, Cc{SCS_30, 100, true}, Cc{SCS_120, 400, false}}) {
    FeatureSetDLPerCC* dl = capa.add_fs_dl_pcc_list();
    dl->set_scs(cc.scs);
    dl->set_mimo(cc.scs == SCS_120 ? DL_MIMO_2 : DL_MIMO_4);
    dl->set_max_bw(cc.max_bw);
    dl->set_modulation_order(cc.scs == SCS_120 ? MO_64QAM : MO_256QAM);
    dl->set_bw_90mhz(cc.bw_90mhz);
    FeatureSetULPerCC* ul = capa.add_fs_ul_pcc_list();
    ul->set_scs(cc.scs);
    ul->set_mimo(cc.scs == SCS_30 ? UL_MIMO_2 : UL_MIMO_1);
    ul->set_max_bw(cc.max_bw);
    ul->set_modulation_order(cc.scs == SCS_15 ? MO_64QAM : MO_256QAM);
    ul->set_bw_90mhz(cc.bw_90mhz);
    ul->set_max_num_srs_res_per_set(cc.scs == SCS_15 ? 1 : 2);
  }
  // Describe reports this message's presence as extra_feat_req=yes.
  FeatureRequirement* req = capa.mutable_carrier_extra_feat_req();
  req->set_ca_param_eutra_bitmap(0x5);
  req->set_ca_param_eutra_supportednaics_2crs_ap(1);
  req->set_ca_param_nr_bitmap(0x3);
  req->set_ca_param_nr_simultaneoussrs_assoccsi_rs_allcc(5);
  req->set_ca_param_nr_maxnumbersimultaneousnzp_csi_rs_actbwp_allcc(8);
  req->set_ca_param_nr_totalnumberportssimultaneousnzp_csi_rs_actbwp_allcc(32);
  req->set_ca_param_nr_simultaneouscsi_reportsallcc(5);
  req->set_ca_param_mrdc_bitmap(0x1);
  req->set_ca_param_mrdc_ul_sharingeutra_nr(2);
  req->set_ca_param_mrdc_ul_switchingtimeeutra_nr(1);
}

}  // namespace

// "n78" or "N78" gives 10078. "B3", "b3" and "3" give 3. A bare prefix, 0, or a number of 10000 or
// more gives nothing, so an LTE value can never fall into the NR range.
std::optional<uint32_t> ParseBand(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name[0] == 'n' || name[0] == 'N') {
    std::optional<uint32_t> n = ParseNumber(name.substr(1));
    if (!n || *n == 0 || *n >= kNr) return std::nullopt;
    return kNr + *n;
  }
  if (name[0] == 'B' || name[0] == 'b') name.remove_prefix(1);
  std::optional<uint32_t> n = ParseNumber(name);
  if (!n || *n == 0 || *n >= kNr) return std::nullopt;
  return n;
}

// Inverse of ParseBand for every band it returns: 10078 gives "n78" and 3 gives "B3".
std::string BandName(uint32_t band) {
  // Appended, not prefixed: GCC 12 at -O3 warns falsely (-Wrestrict) on "n" + std::string.
  std::string name(band >= kNr ? "n" : "B");
  name += std::to_string(band >= kNr ? band - kNr : band);
  return name;
}

// "B1+n78,n78/n78+n1" gives two groups: {{1, 10078}} and {{10078}, {10078, 10001}}. Empty text
// gives no groups. An empty group between commas becomes a group with one empty combination,
// because ParseBandList accepts empty text.
std::optional<std::vector<GroupPlan>> ParseGroups(std::string_view text, std::string* error) {
  std::vector<GroupPlan> groups;
  if (text.empty()) return groups;
  for (std::string_view group_text : Split(text, ',')) {
    GroupPlan group;
    for (std::string_view combo_text : Split(group_text, '/')) {
      std::optional<std::vector<uint32_t>> combo = ParseBandList(combo_text, '+', error);
      if (!combo) return std::nullopt;
      group.combos.push_back(std::move(*combo));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// Words are separated by single spaces, and empty words from repeated spaces are skipped. A word
// without '=' has the whole word as its key and an empty value, so a bare "nw" sets an empty list
// and a bare "limit" fails. A repeated key keeps its last value. For example, "nw=B3,n78 limit=5"
// gives nw_bands {3, 10078}, max_num_combos 5 and carrier_id 0.
std::optional<PayloadPlan> ParsePayloadPlan(std::string_view text, std::string* error) {
  PayloadPlan plan;
  for (std::string_view word : Split(text, ' ')) {
    if (word.empty()) continue;
    const size_t eq = word.find('=');
    const std::string_view key = word.substr(0, eq);
    // With no '=', substr(0, npos) above already made the key the whole word.
    const std::string_view value = eq == std::string_view::npos ? "" : word.substr(eq + 1);
    if (key == "nw" || key == "mcc") {
      std::optional<std::vector<uint32_t>> bands = ParseBandList(value, ',', error);
      if (!bands) return std::nullopt;
      (key == "nw" ? plan.nw_bands : plan.mcc_bands) = std::move(*bands);
    } else if (key == "limit" || key == "carrier") {
      std::optional<uint32_t> n = ParseNumber(value);
      if (!n) {
        if (error) *error = "bad number in \"" + std::string(word) + "\"";
        return std::nullopt;
      }
      if (key == "limit") {
        plan.max_num_combos = *n;
      } else {
        plan.carrier_id = *n;
      }
    } else {
      if (error) *error = "unknown filter word \"" + std::string(word) + "\"";
      return std::nullopt;
    }
  }
  return plan;
}

// Seven EN-DC groups, then six SA groups, thirteen in all. Each group's first combination decides
// how IsEndcGroup classes it.
std::vector<GroupPlan> RealisticGroups() {
  // Dereferences without a check; every name below parses.
  auto b = [](std::string_view name) { return *ParseBand(name); };
  return {
      // EN-DC: LTE anchor plus NR.
      {{{b("B1"), b("n78")}}},
      {{{b("B3"), b("n78")}, {b("B3"), b("B7"), b("n78")}}},
      {{{b("B1"), b("B3"), b("n78")}, {b("B1"), b("B3"), b("B20"), b("n78")}}},
      {{{b("B7"), b("n78")}}},
      {{{b("B20"), b("n28")}}},
      {{{b("B66"), b("n77")}, {b("B2"), b("B66"), b("n77")}}},
      {{{b("B2"), b("n260")}}},
      // SA: NR only, sub-6 and mmWave.
      {{{b("n78")}}},
      {{{b("n1"), b("n78")}}},
      {{{b("n28"), b("n78")}, {b("n28"), b("n78"), b("n75")}}},
      {{{b("n77")}}},
      {{{b("n257")}}},
      {{{b("n258"), b("n261")}}},
  };
}

// Header values are fixed (category 3, integrity field 1), and feature sets stay on by default.
CapaPlan RealisticPlan(uint32_t version) {
  CapaPlan plan;
  plan.version = version;
  plan.carrier_category_id = 3;
  plan.integrity_protection_field = 1;
  plan.groups = RealisticGroups();
  return plan;
}

// Each group becomes one combo_list entry, and each combination one combo_info entry, with
// per-band info in the band order given. hw_info is the group's 1-based index, and bcs cycles 0 to
// 3 over the groups.
CarrierCapa BuildCarrierCapa(const CapaPlan& plan) {
  CarrierCapa capa;
  capa.set_version(plan.version);
  capa.set_carrier_category_id(plan.carrier_category_id);
  for (size_t g = 0; g < plan.groups.size(); ++g) {
    BandComboGroup* group = capa.add_combo_list();
    PerComboParams* params = group->mutable_combo_params();
    params->set_bcs(static_cast<uint32_t>(g % 4));
    params->set_power_class(3);
    bool endc = false;
    for (const auto& combo : plan.groups[g].combos) {
      FullBandComboInfo* info = group->add_combo_info_list();
      info->set_hw_info(static_cast<uint32_t>(g + 1));
      for (size_t i = 0; i < combo.size(); ++i) {
        *info->add_band_info() = MakeBandInfo(combo[i], i);
        // The EN-DC parameters apply when any combination of the group has an LTE band.
        // IsEndcGroup looks at the first combination only.
        endc = endc || combo[i] < kNr;
      }
    }
    if (endc) {
      params->set_bcs_intra_endc(1);
      params->set_bcs_eutra(0);
      params->set_intraband_endc(INTRA_ENDC_NON_CONTIGUOUS);
    } else {
      params->set_intraband_endc(INTRA_ENDC_NONE);
    }
    params->set_supported_num_tag(2);
  }
  if (plan.with_feature_sets) AddFeatureSets(capa);
  capa.set_integrity_protection_field(plan.integrity_protection_field);
  return capa;
}

// These bytes are what the tests install as the file on disk.
std::string SerializeCarrierCapa(const CapaPlan& plan) {
  return BuildCarrierCapa(plan).SerializeAsString();
}

// mcc bands fill the mcc masks, and nw bands fill the filter masks. carrier_id is always set, even
// when it is 0. max_num_combos is set only when the plan has it, so an absent limit differs from a
// limit of 0. A band such as n200 fails with "no mask bit for band n200".
std::optional<UecapPreprocessingPayload> BuildPayload(const PayloadPlan& plan, std::string* error) {
  UecapPreprocessingPayload payload;
  payload.set_carrier_id(plan.carrier_id);
  if (!FillMasks(
          plan.mcc_bands, [](UecapPreprocessingPayload& p) { return p.mutable_mcc_lte_bands(); },
          [](UecapPreprocessingPayload& p) { return p.mutable_mcc_nr_bands(); }, payload, error) ||
      !FillMasks(
          plan.nw_bands, [](UecapPreprocessingPayload& p) { return p.mutable_filter_lte_bands(); },
          [](UecapPreprocessingPayload& p) { return p.mutable_filter_nr_bands(); }, payload,
          error)) {
    return std::nullopt;
  }
  if (plan.max_num_combos) payload.set_max_num_combos(*plan.max_num_combos);
  return payload;
}

// A group with no combinations counts as SA, both here and in Describe's sa count.
bool IsEndcGroup(const BandComboGroup& group) {
  if (group.combo_info_list_size() == 0) return false;
  for (const PerBandPerComboInfo& info : group.combo_info_list(0).band_info()) {
    if (info.band() < kNr) return true;
  }
  return false;
}

// Gives "-" both for a group with no combinations and for one whose first combination has no
// bands.
std::string FirstComboName(const BandComboGroup& group) {
  std::string name;
  if (group.combo_info_list_size() > 0) {
    for (const PerBandPerComboInfo& info : group.combo_info_list(0).band_info()) {
      if (!name.empty()) name += '+';
      name += BandName(info.band());
    }
  }
  return name.empty() ? "-" : name;
}

// For RealisticPlan(4), the first line is "version=4 carrier_category_id=3
// integrity_protection_field=1 extra_feat_req=yes fs_dl=2 fs_ul=2 fs_dl_pcc=3 fs_ul_pcc=3
// groups=13 endc=7 sa=6". The next line is "group 0 EN-DC B1+n78 combos=1".
std::vector<std::string> Describe(const CarrierCapa& capa) {
  int endc = 0;
  for (const BandComboGroup& group : capa.combo_list()) endc += IsEndcGroup(group) ? 1 : 0;
  std::vector<std::string> lines;
  lines.push_back(
      "version=" + std::to_string(capa.version()) +
      " carrier_category_id=" + std::to_string(capa.carrier_category_id()) +
      " integrity_protection_field=" + std::to_string(capa.integrity_protection_field()) +
      " extra_feat_req=" + (capa.has_carrier_extra_feat_req() ? "yes" : "no") + " fs_dl=" +
      std::to_string(capa.fs_dl_list_size()) + " fs_ul=" + std::to_string(capa.fs_ul_list_size()) +
      " fs_dl_pcc=" + std::to_string(capa.fs_dl_pcc_list_size()) +
      " fs_ul_pcc=" + std::to_string(capa.fs_ul_pcc_list_size()) +
      " groups=" + std::to_string(capa.combo_list_size()) + " endc=" + std::to_string(endc) +
      " sa=" + std::to_string(capa.combo_list_size() - endc));
  // One line per group, in file order, so a line's index matches the group's position in
  // combo_list.
  for (int i = 0; i < capa.combo_list_size(); ++i) {
    const BandComboGroup& group = capa.combo_list(i);
    lines.push_back("group " + std::to_string(i) + " " + (IsEndcGroup(group) ? "EN-DC" : "SA") +
                    " " + FirstComboName(group) +
                    " combos=" + std::to_string(group.combo_info_list_size()));
  }
  return lines;
}

}  // namespace corvane::uecap_gen
