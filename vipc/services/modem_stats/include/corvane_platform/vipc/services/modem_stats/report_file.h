#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The modem's statistics dump file, written the same way whichever link the dump came over.
namespace vems::modem_stat {

inline constexpr char kReportFile[] = "/data/vendor/modem_stat/debug.txt";

// Writes one piece of a dump: without an offset the file starts anew (created, truncated); with
// one the piece goes at that offset of the existing file (at its end when the seek fails; never
// created). `caller` begins the seek failure's log line. False, logged, when the file cannot be
// opened; a write that fails is not noticed (the file stays and gets its mode all the same).
// `opened`, when given, tells whether the open succeeded.
bool WriteModemStatReport(std::string_view data, std::optional<uint32_t> offset,
                          std::string_view caller, bool* opened = nullptr);

}  // namespace vems::modem_stat
