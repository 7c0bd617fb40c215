#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pw_result/result.h"

namespace norrel_modem::corvane_platform_core {

class MessageCore;

// One AT command to the modem through the vendor's transport. Every entrance (binder route, UMI,
// external command libraries) goes through Send, which logs the exchange with PINs and passwords
// blanked and answers "Modem is offline!" without using the transport while the modem is offline.
class AtCommand {
 public:
  // Whether the modem is ONLINE or RPC_READY; the message core's IsModemOnline in the daemon.
  using ModemOnlineQuery = std::function<bool()>;

  // Asks the message core's modem-state monitor; `message_core` must outlive this object.
  explicit AtCommand(const MessageCore* message_core);
  explicit AtCommand(ModemOnlineQuery is_modem_online);
  virtual ~AtCommand() = default;

  AtCommand(const AtCommand&) = delete;
  AtCommand& operator=(const AtCommand&) = delete;

  pw::Result<std::vector<std::string>> Send(std::string_view command);

  // The vendor's transport; returns the response lines.
  virtual pw::Result<std::vector<std::string>> SendAtCommand(std::string_view command) = 0;

 private:
  ModemOnlineQuery is_modem_online_;
};

// The text with the arguments of +CPIN, +CPIN2, +CLCK and +CPWD (set commands, any case, also
// inside concatenated commands) replaced by "<redacted>"; the test form "=?" stays.
std::string RedactAtCommandSecrets(std::string_view text);
// The same over text that arrived in pieces: the pieces are redacted as one text, so a secret
// split at any byte leaves no part of itself in any piece; one result per piece.
std::vector<std::string> RedactAtCommandSecrets(const std::vector<std::string>& pieces);

}  // namespace norrel_modem::corvane_platform_core
