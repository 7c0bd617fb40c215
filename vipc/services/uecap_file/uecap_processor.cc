/*
 * Reduces the platform's carrier capability to the band combinations one request asks for. The
 * payload supplies country (MCC) and network band masks and a maximum combination count. The
 * capability is parsed from the file content on the first successful call and cached under mutex_.
 * Each answer copies its scalar and feature fields and then adds back combination groups whose
 * first combination fits the filter, within the limit and ENDC/SA quotas. The result is serialized
 * into output, with a copy written to a log file.
 */
#include "corvane_platform/vipc/services/uecap_file/uecap_processor.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/unique_fd.h>
#include <fcntl.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>

#include "corvane_platform/core/safe_file.h"
#include "corvane_platform/vipc/services/uecap_file/proto/carrier_capa.pb.h"
#include "corvane_platform/vipc/services/uecap_file/proto/uecap_file_payload.pb.h"
#include "pw_toolchain/no_destructor.h"

namespace vems::uecap_file {
namespace {

using BandSet = std::set<int32_t>;

// As a limit or quota this means unlimited; the counts compared against it never reach it.
constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();
constexpr int32_t kNrBand65Offset = kNrBandOffset + 64;
constexpr int32_t kNrMmwaveOffset = kNrBandOffset + 255;
constexpr mode_t kLogFileMode = 0660;

// Bits of one mask word, each present word counted on its own.
void AddLteBands(const BandMask& mask, int k, BandSet& bands) {
  if (mask.has_band1to64() && ((mask.band1to64() >> k) & 1) != 0) bands.insert(k + 1);
  if (mask.has_band65to128() && ((mask.band65to128() >> k) & 1) != 0) bands.insert(k + 65);
}

// NR bands sit above kNrBandOffset. For k=0 the three words give kNrBandOffset+1, kNrBandOffset+65
// and kNrBandOffset+256.
void AddNrBands(const BandMask& mask, int k, BandSet& bands) {
  if (mask.has_band1to64() && ((mask.band1to64() >> k) & 1) != 0) {
    bands.insert(kNrBandOffset + k + 1);
  }
  if (mask.has_band65to128() && ((mask.band65to128() >> k) & 1) != 0) {
    bands.insert(kNrBand65Offset + k + 1);
  }
  if (mask.has_mmwband() && ((mask.mmwband() >> k) & 1) != 0) {
    bands.insert(kNrMmwaveOffset + k + 1);
  }
}

// A group without any combination is looked at like a combination without bands: it passes
// every filter and counts as SA.
bool FirstComboPasses(const BandComboGroup& group, const BandSet& filter) {
  // Only the first combination of a group is checked, and every one of its bands must be in the
  // filter. An empty filter passes every group.
  if (filter.empty() || group.combo_info_list_size() == 0) return true;
  for (const PerBandPerComboInfo& info : group.combo_info_list(0).band_info()) {
    if (filter.count(static_cast<int32_t>(info.band())) == 0) return false;
  }
  return true;
}

// A band below kNrBandOffset is an LTE band, so a first combination that mixes in any LTE band
// marks the group ENDC. All-NR and empty groups count as SA.
bool IsEndcGroup(const BandComboGroup& group) {
  if (group.combo_info_list_size() == 0) return false;
  for (const PerBandPerComboInfo& info : group.combo_info_list(0).band_info()) {
    if (info.band() < static_cast<uint32_t>(kNrBandOffset)) return true;
  }
  return false;
}

void WriteLogCopy(const std::string& serialized) {
  namespace safe_file = norrel_modem::corvane_platform_core;
  // The file name ends with the serialized size. The directory is the prefix up to and including
  // its last '/', and the rest of the prefix plus the size is the name opened below it.
  const std::string path = kUecapLogFilePrefix + std::to_string(serialized.size());
  const std::string_view directory(kUecapLogFilePrefix,
                                   std::string_view(kUecapLogFilePrefix).rfind('/') + 1);
  // In the modem's temporary directory: no link followed there either.
  const android::base::unique_fd dir = safe_file::OpenBaseDirectory(directory);
  safe_file::FileBelow file;
  if (dir.ok()) {
    file = safe_file::FileBelow::Open(dir.get(), path.substr(directory.size()),
                                      O_WRONLY | O_CREAT | O_TRUNC, kLogFileMode);
  }
  // Open and write failures are only logged; they never change the result of Process.
  if (!file.ok()) {
    LOG(ERROR) << "[UECAP] Cannot open a file " << path;
    return;
  }
  if (!android::base::WriteFully(file.fd(), serialized.data(), serialized.size())) {
    LOG(ERROR) << "[UECAP] Cannot write file " << path;
    file.Discard();
    return;
  }
  LOG(ERROR) << "[UECAP] DONE write filtered content to file " << path;
}

}  // namespace

UecapProcessor::UecapProcessor() = default;
UecapProcessor::~UecapProcessor() = default;

pw::Status UecapProcessor::Process(const std::vector<char>& file_content,
                                   const pw::Vector<std::byte>& payload, std::string& output) {
  if (payload.empty()) {
    LOG(INFO) << "[UECAP] Requested without payload";
    return pw::Status::Unavailable();
  }
  LOG(INFO) << "[UECAP] Requested with payload size: " << payload.size();

  // What decoded is used; missing required fields are no error.
  UecapPreprocessingPayload request;
  request.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()));
  // A request naming a carrier is not reduced here.
  if (request.carrier_id() != 0) return pw::Status::Unavailable();

  // The lock is held to the end of Process, covering the cached capability and the log write.
  std::lock_guard lock(mutex_);
  if (platform_capability_ == nullptr) {
    // Only a file that parses whole may become the capability every later answer comes from.
    auto capability = std::make_unique<CarrierCapa>();
    // ParsePartialFromArray takes an int size, so larger content is refused before the cast. A
    // failed parse leaves platform_capability_ null, and the next call parses again.
    if (file_content.size() > static_cast<size_t>(INT_MAX) ||
        !capability->ParsePartialFromArray(file_content.data(),
                                           static_cast<int>(file_content.size()))) {
      LOG(ERROR) << "[UECAP] Failed to parse the platform config, size: " << file_content.size();
      return pw::Status::DataLoss();
    }
    platform_capability_ = std::move(capability);
  } else {
    LOG(INFO) << "[UECAP] platform config already available";
  }
  // After the first success, file_content of later calls is not read.
  const CarrierCapa& platform = *platform_capability_;

  // Everything but the combination list is copied whole; the list starts empty and is filled by
  // the loop below.
  CarrierCapa reduced;
  reduced.set_version(platform.version());
  reduced.set_carrier_category_id(platform.carrier_category_id());
  *reduced.mutable_fs_dl_list() = platform.fs_dl_list();
  *reduced.mutable_fs_ul_list() = platform.fs_ul_list();
  *reduced.mutable_fs_dl_pcc_list() = platform.fs_dl_pcc_list();
  *reduced.mutable_fs_ul_pcc_list() = platform.fs_ul_pcc_list();
  *reduced.mutable_carrier_extra_feat_req() = platform.carrier_extra_feat_req();
  reduced.set_integrity_protection_field(platform.integrity_protection_field());

  BandSet mcc_bands;
  BandSet nw_bands;
  // Each of the 64 bit positions is applied to every mask word present.
  for (int k = 0; k < 64; ++k) {
    if (request.has_mcc_lte_bands()) AddLteBands(request.mcc_lte_bands(), k, mcc_bands);
    if (request.has_mcc_nr_bands()) AddNrBands(request.mcc_nr_bands(), k, mcc_bands);
    if (request.has_filter_lte_bands()) AddLteBands(request.filter_lte_bands(), k, nw_bands);
    if (request.has_filter_nr_bands()) AddNrBands(request.filter_nr_bands(), k, nw_bands);
  }
  // An absent max_num_combos means no limit.
  const uint32_t limit = request.has_max_num_combos() ? request.max_num_combos() : kNoLimit;

  const BandSet* filter = &nw_bands;
  if (!nw_bands.empty()) {
    // The network's bands filter even when the country does not list them.
    for (int32_t band : nw_bands) {
      if (mcc_bands.count(band) == 0) {
        LOG(INFO) << "[UECAP] NW requested band [" << band << "] is not in MCC band list";
      }
    }
  } else {
    LOG(INFO) << "[UECAP] No NW requested bands, use MCC bands to filter";
    filter = &mcc_bands;
  }
  LOG(INFO) << "[UECAP] Requested max number combos: " << limit << ", filter band size "
            << filter->size();
  for (int32_t band : *filter) LOG(INFO) << "[UECAP] Filter band " << band;

  const int platform_groups = platform.combo_list_size();
  uint32_t endc_quota = kNoLimit;
  uint32_t sa_quota = kNoLimit;
  // With no filter at all, a limit covering every group leaves nothing to cut, and Unavailable is
  // returned.
  if (filter->empty()) {
    if (limit >= static_cast<uint32_t>(platform_groups)) {
      LOG(INFO) << "[UECAP] No filter provided, return all combos";
      return pw::Status::Unavailable();
    }
    // For example, limit 7 gives quotas of 3 each, and the odd combination is never used. Limit 1
    // gives quotas of 0, so no group is added.
    endc_quota = sa_quota = limit / 2;
    LOG(INFO) << "[UECAP] No filter provided, return ENDC/SA combos each " << endc_quota;
  }

  for (const BandComboGroup& group : platform.combo_list()) {
    if (!FirstComboPasses(group, *filter)) continue;
    // With a filter both quotas stay kNoLimit, and only the limit stops the loop.
    uint32_t& quota = IsEndcGroup(group) ? endc_quota : sa_quota;
    if (quota == 0) continue;
    --quota;
    *reduced.add_combo_list() = group;
    // The loop stops once both quotas are spent or the list has reached the limit.
    if ((endc_quota == 0 && sa_quota == 0) ||
        static_cast<uint32_t>(reduced.combo_list_size()) >= limit) {
      LOG(INFO) << "[UECAP] Max number filtered combos reached";
      break;
    }
  }
  LOG(INFO) << "[UECAP] Combo_list_size reduced from " << platform_groups << " to "
            << reduced.combo_list_size();

  // output is replaced by the serialized reduced capability.
  if (!reduced.SerializeToString(&output)) {
    LOG(INFO) << "[UECAP] Failed to SerializeToString";
    return pw::Status::Aborted();
  }
  WriteLogCopy(output);
  return pw::OkStatus();
}

// One processor, and so one cached capability, for the whole process, never destroyed.
UecapProcessor& GetUecapProcessor() {
  static pw::NoDestructor<UecapProcessor> processor;
  return *processor;
}

pw::Status ProcessUecapWithPayload(std::vector<char>& file_content, pw::Vector<std::byte>& payload,
                                   std::string& output) {
  return GetUecapProcessor().Process(file_content, payload, output);
}

}  // namespace vems::uecap_file
