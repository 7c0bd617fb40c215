#include "corvane_platform/core/at_command.h"

#include <android-base/logging.h>
#include <android-base/strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "corvane/log_escape.h"
#include "corvane_platform/core/message_core.h"

namespace norrel_modem::corvane_platform_core {
namespace {

constexpr std::array<std::string_view, 4> kSecretCommands = {"CPIN", "CPIN2", "CLCK", "CPWD"};
constexpr std::string_view kRedacted = "<redacted>";

bool IsSecretCommand(std::string_view name) {
  return std::any_of(
      kSecretCommands.begin(), kSecretCommands.end(),
      [name](std::string_view secret) { return android::base::EqualsIgnoreCase(name, secret); });
}

}  // namespace

namespace {

// The byte ranges [begin, end) of `text` that hold secret arguments.
std::vector<std::pair<std::size_t, std::size_t>> SecretRanges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '+') {
      ++i;
      continue;
    }
    std::size_t name_end = i + 1;
    while (name_end < text.size() && std::isalnum(static_cast<unsigned char>(text[name_end]))) {
      ++name_end;
    }
    const std::string_view name = text.substr(i + 1, name_end - i - 1);
    i = name_end;
    if (!IsSecretCommand(name) || i >= text.size() || text[i] != '=') continue;
    ++i;
    // The arguments run to the next command of a concatenated line (';' outside quotes) or the end
    // of the line.
    std::size_t end = i;
    bool quoted = false;
    while (end < text.size()) {
      const char c = text[end];
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == ';' || c == '\r' || c == '\n')) break;
      ++end;
    }
    if (end > i && text.substr(i, end - i) != "?") ranges.emplace_back(i, end);
    i = end;
  }
  return ranges;
}

}  // namespace

std::string RedactAtCommandSecrets(std::string_view text) {
  std::vector<std::string> pieces =
      RedactAtCommandSecrets(std::vector<std::string>{std::string(text)});
  return std::move(pieces.front());
}

std::vector<std::string> RedactAtCommandSecrets(const std::vector<std::string>& pieces) {
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  const auto ranges = SecretRanges(whole);
  std::vector<std::string> out;
  out.reserve(pieces.size());
  std::size_t offset = 0;  // of the current piece in `whole`
  std::size_t range = 0;
  for (const std::string& piece : pieces) {
    std::string redacted;
    redacted.reserve(piece.size());
    for (std::size_t k = 0; k < piece.size(); ++k) {
      const std::size_t at = offset + k;
      while (range < ranges.size() && ranges[range].second <= at) ++range;
      if (range < ranges.size() && ranges[range].first <= at) {
        // One mark per range and piece, so a secret split across pieces shows in each of them.
        if (at == ranges[range].first || k == 0) redacted.append(kRedacted);
        continue;
      }
      redacted.push_back(piece[k]);
    }
    out.push_back(std::move(redacted));
    offset += piece.size();
  }
  return out;
}

AtCommand::AtCommand(const MessageCore* message_core)
    : AtCommand(
          [message_core] { return message_core != nullptr && message_core->IsModemOnline(); }) {}

AtCommand::AtCommand(ModemOnlineQuery is_modem_online)
    : is_modem_online_(std::move(is_modem_online)) {}

pw::Result<std::vector<std::string>> AtCommand::Send(std::string_view command) {
  // Redacted first, then escaped: a command or answer line cannot forge log lines.
  const std::string logged = corvane::EscapeForLog(RedactAtCommandSecrets(command));
  LOG(INFO) << "Sending AT command: " << logged;
  if (!is_modem_online_ || !is_modem_online_()) {
    return std::vector<std::string>{"Modem is offline!"};
  }
  pw::Result<std::vector<std::string>> response = SendAtCommand(command);
  if (!response.ok()) {
    LOG(ERROR) << "AT command " << logged
               << " failed, [trisk] Result status: " << response.status().str();
    return response.status();
  }
  LOG(INFO) << "AT command " << logged << " returned response:";
  // Redacted as one text: the transport's lines are pieces as they arrived, and a secret can be
  // split across any of them.
  for (const std::string& line : RedactAtCommandSecrets(*response)) {
    LOG(INFO) << corvane::EscapeForLog(line);
  }
  return response;
}

}  // namespace norrel_modem::corvane_platform_core
