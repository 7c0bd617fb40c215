#pragma once

namespace norrel_modem::corvane_platform_core {

// Result codes of MainCommon.
inline constexpr int kMainCommonServerReady = 0;
inline constexpr int kMainCommonServerFailed = 1;
inline constexpr int kMainCommonCliSucceeded = 2;
inline constexpr int kMainCommonCliFailed = 3;

// Common start-up: fatal-error hook, DEBUG log level, group read/write umask, then the command
// line. Returns one of the codes above.
int MainCommon(int argc, char** argv);

// The daemon's main loop: log ring, then the main command queue, for ever.
[[noreturn]] void MainThreadLoop();

}  // namespace norrel_modem::corvane_platform_core
