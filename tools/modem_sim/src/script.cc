/*
 * Parses a script of modem behaviour steps, written as tokens such as "online", "wait:500" or
 * "garbage:10", into Step values. It also runs one Step at a time against a ModemSim. ParseScript
 * splits the text, and ParseStep maps each token to a kind and a number. RunStep then changes the
 * boot state, sleeps, closes or reopens nodes, toggles echo, or sends junk frames.
 */
#include <charconv>
#include <random>
#include <string>
#include <thread>

#include "corvane/modem_sim.h"

namespace corvane::modem_sim {
namespace {

// True only when the whole text is one decimal integer. An empty text, a lone "-" or trailing
// characters such as "5ms" fail.
bool ParseNumber(std::string_view text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// A token is "name" or "name:arg", split at the first colon. A named state given an argument, such
// as "online:1", matches nothing and is rejected.
std::optional<Step> ParseStep(std::string_view token) {
  std::string_view name = token;
  std::string_view arg;
  if (size_t colon = token.find(':'); colon != std::string_view::npos) {
    name = token.substr(0, colon);
    arg = token.substr(colon + 1);
  }
  struct Named {
    std::string_view name;
    int32_t state;
  };
  static constexpr Named kStates[] = {{"offline", kOffline}, {"silent-reset", kSilentReset},
                                      {"crash", kCrashExit}, {"crash-exit", kCrashExit},
                                      {"booting", kBooting}, {"online", kOnline}};
  for (const Named& s : kStates) {
    if (name == s.name && arg.empty()) return Step{Step::Kind::kState, s.state};
  }
  int64_t value = 0;
  // A raw state number must fit int32_t, because RunStep narrows the value to that type.
  if (name == "state" && ParseNumber(arg, value) && value >= INT32_MIN && value <= INT32_MAX) {
    return Step{Step::Kind::kState, value};
  }
  if (name == "wait" && ParseNumber(arg, value) && value >= 0) {
    return Step{Step::Kind::kWait, value};
  }
  if (arg.empty() && name == "close-nodes") return Step{Step::Kind::kCloseNodes};
  if (arg.empty() && name == "close-all-nodes") return Step{Step::Kind::kCloseAllNodes};
  if (arg.empty() && name == "reopen-nodes") return Step{Step::Kind::kReopenNodes};
  // Garbage takes up to 100000 rounds and flood up to 600000 ms, which is ten minutes. Larger or
  // negative values reject the token.
  if (name == "garbage" && ParseNumber(arg, value) && value >= 0 && value <= 100000) {
    return Step{Step::Kind::kGarbage, value};
  }
  if (name == "flood" && ParseNumber(arg, value) && value >= 0 && value <= 600000) {
    return Step{Step::Kind::kFlood, value};
  }
  if (name == "echo" && (arg == "on" || arg == "off")) {
    return Step{Step::Kind::kEcho, arg == "on" ? 1 : 0};
  }
  return std::nullopt;
}

}  // namespace

// Separators are commas and whitespace, and runs of them make empty tokens that are skipped, so
// "online, wait:100" gives two steps. The first unknown token fails the whole script. Empty text
// gives an empty list, not an error.
std::optional<std::vector<Step>> ParseScript(std::string_view text, std::string* error) {
  std::vector<Step> steps;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(", \t\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(pos, end - pos);
    // When no separator is left, end is the text size and pos goes one past it, which ends the
    // loop.
    pos = end + 1;
    if (token.empty()) continue;
    std::optional<Step> step = ParseStep(token);
    if (!step) {
      if (error) *error = "unknown step: " + std::string(token);
      return std::nullopt;
    }
    steps.push_back(*step);
  }
  return steps;
}

bool RunStep(ModemSim& sim, const Step& step, std::string* report) {
  switch (step.kind) {
    case Step::Kind::kState:
      sim.SetBootState(static_cast<int32_t>(step.value));
      return true;
    case Step::Kind::kWait:
      // Blocks the calling thread for the whole wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(step.value));
      return true;
    case Step::Kind::kCloseNodes:
      sim.CloseNodes(false);
      return true;
    case Step::Kind::kCloseAllNodes:
      sim.CloseNodes(true);
      return true;
    case Step::Kind::kReopenNodes:
      // The only step that can report failure; ReopenNodes decides the result.
      return sim.ReopenNodes();
    case Step::Kind::kEcho:
      sim.SetEcho(step.value != 0);
      return true;
    case Step::Kind::kGarbage: {
      // Frames of random length and bytes on the legacy and RPC nodes, as a confused modem sends.
      static std::minstd_rand random(20261214);
      for (int64_t i = 0; i < step.value; ++i) {
        for (std::string_view node : {kLegacyNode, kRpcNode}) {
          // Frame lengths run from 1 to 512. Each round sends one frame on each node, so
          // garbage:10 sends 20 frames.
          std::string frame(1 + random() % 512, '\0');
          for (char& c : frame) c = static_cast<char>(random());
          sim.SendFrame(node, frame);
        }
      }
      return true;
    }
    case Step::Kind::kFlood: {
      // The same undecodable frame on the legacy and RPC nodes, as fast as they take it.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value);
      uint64_t sent[2] = {0, 0};
      const std::string_view nodes[2] = {kLegacyNode, kRpcNode};
      while (std::chrono::steady_clock::now() < end) {
        // Counts, per node, only the frames that SendFrame accepted. The loop does not pause
        // between rounds.
        for (int i = 0; i < 2; ++i) sent[i] += sim.SendFrame(nodes[i], kUndecodableFrame) ? 1 : 0;
      }
      if (report != nullptr) {
        *report = "flood sent " + std::to_string(sent[0]) + " frames on " +
                  std::string(kLegacyNode) + " and " + std::to_string(sent[1]) + " on " +
                  std::string(kRpcNode);
      }
      return true;
    }
  }
  // Reached only for a kind value outside the listed cases.
  return false;
}

}  // namespace corvane::modem_sim
