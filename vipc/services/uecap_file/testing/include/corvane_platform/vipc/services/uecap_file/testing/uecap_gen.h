#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_platform/vipc/services/uecap_file/proto/carrier_capa.pb.h"
#include "corvane_platform/vipc/services/uecap_file/proto/uecap_file_payload.pb.h"

// Makes UE-capability files and filter payloads from the schema, for tests, the simulated modem
// and the demo, and describes them back.
namespace corvane::uecap_gen {

// One band combination group: its combinations, each a list of band numbers (LTE n is n, NR n is
// 10000 + n). The first combination is the one a filter looks at.
struct GroupPlan {
  std::vector<std::vector<uint32_t>> combos;
};

struct CapaPlan {
  uint32_t version = 1;
  int32_t carrier_category_id = 0;
  uint32_t integrity_protection_field = 0;
  std::vector<GroupPlan> groups;
  // Feature sets and the extra feature requirement, as a real file carries them.
  bool with_feature_sets = true;
};

// What the modem sends with a request: the country's and the network's bands, a group limit.
struct PayloadPlan {
  uint32_t carrier_id = 0;
  std::vector<uint32_t> mcc_bands;
  std::vector<uint32_t> nw_bands;
  std::optional<uint32_t> max_num_combos;
};

// "B3" or "3" (LTE), "n78" (NR); nothing for a name that is neither.
std::optional<uint32_t> ParseBand(std::string_view name);
std::string BandName(uint32_t band);
// "B1+n78,n78/n78+n1" : groups separated by ',', combinations of a group by '/', bands by '+'.
std::optional<std::vector<GroupPlan>> ParseGroups(std::string_view text, std::string* error);
// "nw=B3,n78 mcc=B1,B3 limit=5 carrier=0" (words in any order, each optional).
std::optional<PayloadPlan> ParsePayloadPlan(std::string_view text, std::string* error);

// A phone's worth of groups: EN-DC with LTE anchors, SA with NR sub-6 and mmWave bands.
std::vector<GroupPlan> RealisticGroups();
CapaPlan RealisticPlan(uint32_t version = 1);

vems::uecap_file::CarrierCapa BuildCarrierCapa(const CapaPlan& plan);
std::string SerializeCarrierCapa(const CapaPlan& plan);

// Bands become mask bits; a mask is present only when it has a band. Bands no mask can carry
// (NR 129 to 255) give nothing.
std::optional<vems::uecap_file::UecapPreprocessingPayload> BuildPayload(const PayloadPlan& plan,
                                                                        std::string* error);

// A group's first combination has an LTE band.
bool IsEndcGroup(const vems::uecap_file::BandComboGroup& group);
// The first combination's bands, "B1+n78"; "-" when it has none.
std::string FirstComboName(const vems::uecap_file::BandComboGroup& group);
// The header fields as one line, then one line per group.
std::vector<std::string> Describe(const vems::uecap_file::CarrierCapa& capa);

}  // namespace corvane::uecap_gen
