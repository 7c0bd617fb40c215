#include "corvane_platform/core/at_command.h"

#include <android-base/logging.h>
#include <android-base/strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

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

std::string RedactAtCommandSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '+') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t name_end = i + 1;
    while (name_end < text.size() && std::isalnum(static_cast<unsigned char>(text[name_end]))) {
      ++name_end;
    }
    const std::string_view name = text.substr(i + 1, name_end - i - 1);
    out.append(text.substr(i, name_end - i));
    i = name_end;
    if (!IsSecretCommand(name) || i >= text.size() || text[i] != '=') continue;
    out.push_back('=');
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
    const std::string_view arguments = text.substr(i, end - i);
    if (arguments == "?") {
      out.append(arguments);
    } else if (!arguments.empty()) {
      out.append(kRedacted);
    }
    i = end;
  }
  return out;
}

AtCommand::AtCommand(const MessageCore* message_core)
    : AtCommand(
          [message_core] { return message_core != nullptr && message_core->IsModemOnline(); }) {}

AtCommand::AtCommand(ModemOnlineQuery is_modem_online)
    : is_modem_online_(std::move(is_modem_online)) {}

pw::Result<std::vector<std::string>> AtCommand::Send(std::string_view command) {
  const std::string logged = RedactAtCommandSecrets(command);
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
  for (const std::string& line : *response) {
    LOG(INFO) << RedactAtCommandSecrets(line);
  }
  return response;
}

}  // namespace norrel_modem::corvane_platform_core
