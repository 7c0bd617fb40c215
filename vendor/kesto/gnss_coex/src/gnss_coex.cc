// The GNSS blanking table: from its CSV file to the RIL requests that hand it to the modem.
#include "corvane_platform/kesto/gnss_coex.h"

#include <android-base/file.h>
#include <android-base/logging.h>
#include <android-base/stringprintf.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "corvane/log_escape.h"
#include "corvane/root.h"
#include "corvane_platform/core/safe_file.h"

namespace norrel_modem::kesto {
namespace {

using android::base::StringPrintf;

// Returned by both LoadGnssCoexConfig overloads on every failure path.
constexpr int kGnssCoexFailed = 8;

// Strips spaces, tabs and CR at both ends; CR matters because Split cuts lines at '\n' only, so
// CRLF files leave it behind. Example: " 12\r" gives "12"; text that is all blanks gives an empty
// view.
std::string_view Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The whole text must be one decimal integer: from_chars takes a leading '-' but not '+' or
// spaces, so "12a" stops early (ptr != end) and "32768" is out of range, and both give empty.
std::optional<int16_t> ParseInt16(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < INT16_MIN || value > INT16_MAX) {
    return std::nullopt;
  }
  return static_cast<int16_t>(value);
}

// A decimal number, truncated towards zero; empty when it is not a finite number in range.
std::optional<int16_t> ParseValue(std::string_view text) {
  // Fixed format only, so "1e3" stops at 'e' and is refused; "12.9" gives 12 and "-3.7" gives -3
  // after truncation.
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  const double truncated = std::trunc(value);
  if (truncated < INT16_MIN || truncated > INT16_MAX) return std::nullopt;
  return static_cast<int16_t>(truncated);
}

// True when the first character is any of `letters`; empty text is always false.
bool StartsWithAny(std::string_view text, const char* letters) {
  return !text.empty() && std::string_view(letters).find(text.front()) != std::string_view::npos;
}

// Always returns at least one part, and separators at either end give empty parts: "a,,b," splits
// into "a", "", "b", "".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// One blanking line; empty (logged) when it is refused.
std::optional<GnssBlankingRecord> ParseLine(std::string_view line) {
  // Fields after the fourth are ignored.
  const std::vector<std::string_view> raw = Split(line, ',');
  if (raw.size() < 2) {
    LOG(ERROR) << StringPrintf("Invalid GNSS coex config line - %s",
                               corvane::EscapeForLog(line).c_str());
    return std::nullopt;
  }
  const std::string_view band1 = Trim(raw[0]);
  const std::string_view value1 = Trim(raw[1]);
  // A line with three fields counts as a one-band line.
  const std::string_view band2 = raw.size() >= 4 ? Trim(raw[2]) : std::string_view();
  const std::string_view value2 = raw.size() >= 4 ? Trim(raw[3]) : std::string_view();
  auto refuse = [&]() -> std::optional<GnssBlankingRecord> {
    LOG(ERROR) << StringPrintf("Invalid band1 GNSS coex configuration - %s",
                               corvane::EscapeForLog(line).c_str());
    return std::nullopt;
  };
  // A second band must come with its value and a value with its band; either one alone refuses the
  // line.
  if (band1.empty() || value1.empty() || band2.empty() != value2.empty()) return refuse();

  GnssBlankingRecord record;
  // The second pair starts at 0, so a one-band line passes the check below and is encoded with
  // zeros there.
  std::optional<int16_t> b1, v1, b2 = 0, v2 = 0;
  if (band2.empty()) {
    // Only the first character picks the RAT: "B7,12" gives kBBand with band 7 from "7", while
    // "1800,5" gives kNamedBand and band 1.
    record.rat = StartsWithAny(band1, "Bb")   ? KestoGnssBlankingRAT::kBBand
                 : StartsWithAny(band1, "Nn") ? KestoGnssBlankingRAT::kNBand
                                              : KestoGnssBlankingRAT::kNamedBand;
    b1 = ConvertBand(record.rat,
                     record.rat == KestoGnssBlankingRAT::kNamedBand ? band1 : band1.substr(1));
  } else {
    // For two bands the first character of each band is dropped whatever it is: "B3,10,N5,20"
    // gives kTwoBandsWithN with bands 3 and 5.
    record.rat = StartsWithAny(band1, "Nn") || StartsWithAny(band2, "Nn")
                     ? KestoGnssBlankingRAT::kTwoBandsWithN
                     : KestoGnssBlankingRAT::kTwoBands;
    b1 = ConvertBand(record.rat, band1.substr(1));
    b2 = ConvertBand(record.rat, band2.substr(1));
    v2 = ParseValue(value2);
  }
  v1 = ParseValue(value1);
  // Bands or values that are not numbers: the line is refused, the file goes on.
  if (!b1 || !v1 || !b2 || !v2) return refuse();
  record.band1 = *b1;
  record.value1 = *v1;
  record.band2 = *b2;
  record.value2 = *v2;
  return record;
}

// The data partition's copy is tried first; the vendor copy is read only when that read fails.
std::optional<std::string> ReadConfigFile() {
  for (const char* path : {kGnssBlankingDataFile, kGnssBlankingVendorFile}) {
    std::string contents;
    if (corvane_platform_core::ReadConfigFile(path, &contents)) return contents;
  }
  return std::nullopt;
}

}  // namespace

// Casting through uint16_t keeps the two's-complement bits, so band1 = -2 is written as 0xFE then
// 0xFF.
std::array<uint8_t, kGnssBlankingRecordSize> EncodeGnssBlankingRecord(const GnssBlankingRecord& r) {
  std::array<uint8_t, kGnssBlankingRecordSize> out{};
  out[0] = static_cast<uint8_t>(r.rat);
  out[1] = 1;
  const int16_t fields[4] = {r.band1, r.value1, r.band2, r.value2};
  for (int i = 0; i < 4; ++i) {
    const auto bits = static_cast<uint16_t>(fields[i]);
    out[2 + 2 * i] = static_cast<uint8_t>(bits & 0xff);
    out[3 + 2 * i] = static_cast<uint8_t>(bits >> 8);
  }
  return out;
}

// A named band never fails: a name outside the table maps to 0 rather than being refused. The
// other RATs go through ParseInt16, which can fail.
std::optional<int16_t> ConvertBand(KestoGnssBlankingRAT rat, std::string_view band) {
  if (rat == KestoGnssBlankingRAT::kNamedBand) {
    static constexpr std::pair<std::string_view, int16_t> kNames[] = {
        {"1800", 1}, {"1900", 2}, {"900", 3}, {"450", 4}, {"480", 5}, {"850", 6}};
    for (const auto& [name, number] : kNames) {
      if (band == name) return number;
    }
    return 0;
  }
  return ParseInt16(band);
}

// Fewer than two lines is only logged, not refused. Blank lines are removed before the header is
// taken, so the header is the first non-blank line; empty text ends with valid false.
GnssCoexConfig ParseGnssCoexConfig(std::string_view text) {
  std::vector<std::string_view> lines = Split(text, '\n');
  if (lines.size() < 2) LOG(ERROR) << "Invalid GNSS coex configuration file";
  std::erase_if(lines, [](std::string_view line) { return Trim(line).empty(); });

  GnssCoexConfig config;
  if (lines.empty()) return config;
  const std::optional<int16_t> header = ParseInt16(Trim(lines.front()));
  if (!header) {
    // Without its first value the table means nothing to the modem.
    LOG(ERROR) << "Invalid GNSS coex configuration file";
    return config;
  }
  config.valid = true;
  config.header = *header;
  // Refused lines are dropped one by one; the config stays valid even when no record survives.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (std::optional<GnssBlankingRecord> record = ParseLine(lines[i])) {
      config.records.push_back(*record);
    }
  }
  return config;
}

int LoadGnssCoexConfig(const GnssCoexOptions& options) {
  LOG(INFO) << "Configuring GNSS coex";
  // Null when the RIL cannot be opened; no file is read in that case.
  RilRequestHelper* ril = RilRequestHelper::GetInstance(options.ril);
  if (ril == nullptr) {
    LOG(ERROR) << "Failed to connect to RIL to send GNSS coex configuration";
    return kGnssCoexFailed;
  }
  return LoadGnssCoexConfig(ril, options);
}

int LoadGnssCoexConfig(RilRequestHelper* ril, const GnssCoexOptions& options) {
  const std::optional<std::string> contents = ReadConfigFile();
  if (!contents) {
    LOG(ERROR) << "Failed to read any GNSS coex configuration file";
    return kGnssCoexFailed;
  }
  const GnssCoexConfig config = ParseGnssCoexConfig(*contents);
  // A refused parse counts as success only for an empty file; "\n\n" or a bad header returns 8.
  if (!config.valid) return contents->empty() ? 0 : kGnssCoexFailed;

  // The header goes out little-endian like the record fields: 300 becomes 0x2C, 0x01.
  uint8_t header[2] = {static_cast<uint8_t>(static_cast<uint16_t>(config.header) & 0xff),
                       static_cast<uint8_t>(static_cast<uint16_t>(config.header) >> 8)};
  // The modem's answers are the RIL's business; only the sending matters here.
  ril->Send(kRilRequestGnssBlankingHeader, header, sizeof(header), options.retry_seconds);
  // One request per record, in file order, after the header; results are ignored, so a failed send
  // does not stop the ones after it.
  for (const GnssBlankingRecord& record : config.records) {
    std::array<uint8_t, kGnssBlankingRecordSize> bytes = EncodeGnssBlankingRecord(record);
    ril->Send(kRilRequestGnssBlankingRecord, bytes.data(), bytes.size(), options.retry_seconds);
  }
  // Reached whatever the RIL answered.
  return 0;
}

}  // namespace norrel_modem::kesto
