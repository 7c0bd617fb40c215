#include "corvane_platform/kesto/at_command_kesto.h"

#include <android-base/logging.h>
#include <android-base/properties.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "corvane/log_escape.h"
#include "corvane_platform/umi/umi_command_map.h"
#include "pw_status/try.h"

namespace norrel_modem::kesto {
namespace {

using corvane_platform_core::RedactAtCommandSecrets;

constexpr size_t kReceiveChunk = 1023;
constexpr int kVerboseRetries = 4;
constexpr std::string_view kWhitespace = " \t\n\v\f\r";

const UmiCommandRegister kAtCommandSetRegistration("atcmd", "set", internal::AtCommandSet, false);
const UmiCommandRegister kAtCommandRegistration("atcmd", "", internal::AtCommandSet, false);

// The first IPv4 address the resolver gives for the local host, "" when there is none.
std::string GetLocalHostIP() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(nullptr, "0", &hints, &result) != 0 || result == nullptr) return "";
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
  freeaddrinfo(result);
  return ok ? text : "";
}

// All that was received ends, but for white space, in "OK" or "ERROR".
bool IsFinalResult(std::string_view received) {
  const std::string_view trimmed = received.substr(0, received.find_last_not_of(kWhitespace) + 1);
  return trimmed.ends_with("OK") || trimmed.ends_with("ERROR");
}

std::chrono::milliseconds ReceiveTimeout(const AtCommandKestoOptions& options) {
  if (options.receive_timeout.count() > 0) return options.receive_timeout;
  return std::chrono::seconds(options.timeout_ms / 1000);
}

}  // namespace

uint16_t AtCommandPort() {
  const char* value = getenv("CORVANE_AT_PORT");
  if (value == nullptr) return kAtCommandPort;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return kAtCommandPort;
  }
  return static_cast<uint16_t>(port);
}

AtCommandKesto::AtCommandKesto(corvane_platform_core::MessageCore* message_core,
                               AtCommandKestoOptions options)
    : AtCommand(message_core), options_(options) {}

AtCommandKesto::AtCommandKesto(ModemOnlineQuery is_modem_online, AtCommandKestoOptions options)
    : AtCommand(std::move(is_modem_online)), options_(options) {}

pw::Status AtCommandKesto::Connect() {
  socket_fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket_fd_ < 0) {
    LOG(ERROR) << "Open Socket failed!";
    return pw::Status::Internal();
  }
  const std::string ip = GetLocalHostIP();
  LOG(ERROR) << "GetLocalHostIP: " << ip;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
      connect(socket_fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
          0) {
    LOG(ERROR) << "Connect to Socket failed!";
    return pw::Status::Internal();
  }
  // The receive wait is set by each read.
  return pw::OkStatus();
}

void AtCommandKesto::SetReceiveTimeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(socket_fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

pw::Result<std::vector<std::string>> AtCommandKesto::SendAtCommand(std::string_view command) {
  std::lock_guard lock(mutex_);
  pw::Result<std::vector<std::string>> result = Exchange(command);
  // Each command has a connection of its own.
  socket_fd_.reset();
  return result;
}

pw::Result<std::vector<std::string>> AtCommandKesto::Exchange(std::string_view command) {
  if (socket_fd_ < 0) {
    PW_TRY(Connect());
  }
  if (!WriteToSocket("atv1\r\n").ok()) {
    bool sent = false;
    for (int i = 0; i < kVerboseRetries && !sent; ++i) {
      WriteToSocket("\r\n").IgnoreError();
      sent = WriteToSocket("atv1\r\n").ok();
    }
    if (!sent) {
      WriteToSocket("\r\n").IgnoreError();
      LOG(ERROR) << "AT command: Switch to verbose mode failed";
      return pw::Status::Internal();
    }
  }
  PW_TRY(ReadUntilOk());
  if (!WriteToSocket(std::string(command) + "\r\n").ok()) return pw::Status::Internal();
  return ReadUntilOk();
}

pw::Status AtCommandKesto::WriteToSocket(std::string_view data) {
  // MSG_NOSIGNAL: a server that went away must not end the daemon.
  const ssize_t sent = sendto(socket_fd_.get(), data.data(), data.size(), MSG_NOSIGNAL, nullptr, 0);
  if (sent < 0 || static_cast<size_t>(sent) != data.size()) {
    LOG(ERROR) << "AT command: Send data to socket failed!";
    return pw::Status::Internal();
  }
  return pw::OkStatus();
}

pw::Result<std::vector<std::string>> AtCommandKesto::ReadUntilOk() {
  std::vector<std::string> chunks;
  std::string received;  // all chunks so far: a final result may arrive cut into pieces
  // Only a receive that brings nothing (or fails) uses an attempt, so a reply that comes in many
  // pieces is read whole; the overall bound keeps a modem that trickles bytes from holding the
  // call for ever.
  const int attempts = options_.timeout_ms / 1000;
  const std::chrono::milliseconds receive_timeout = ReceiveTimeout(options_);
  const auto deadline = std::chrono::steady_clock::now() + attempts * receive_timeout;
  SetReceiveTimeout(receive_timeout);  // an earlier read may have shortened it
  char buffer[kReceiveChunk];
  for (int attempt = 0; attempt < attempts;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    if (left < receive_timeout) SetReceiveTimeout(left);
    const ssize_t received_size = recv(socket_fd_.get(), buffer, sizeof(buffer), 0);
    if (received_size <= 0) {
      ++attempt;
      continue;
    }
    chunks.emplace_back(buffer, static_cast<size_t>(received_size));
    received += chunks.back();
    if (IsFinalResult(received)) return chunks;
  }
  LOG(ERROR) << "AT command: Receive timeout! Received data before timeout:";
  // Redacted as one text, so a PIN split across two chunks is still caught.
  const std::string redacted = RedactAtCommandSecrets(received);
  size_t start = 0;
  while (start < redacted.size()) {
    size_t end = redacted.find('\n', start);
    if (end == std::string::npos) end = redacted.size();
    LOG(ERROR) << corvane::EscapeForLog(redacted.substr(start, end - start));
    start = end + 1;
  }
  return pw::Status::DeadlineExceeded();
}

namespace internal {

pw::Result<std::vector<std::string>> AtCommandSet(const std::string& parameter,
                                                  unsigned long /*timeout_seconds*/) {
  if (android::base::GetProperty("ro.boot.selinux", "") != "permissive") {
    return pw::Status::PermissionDenied();
  }
  return corvane_platform_core::GetAtCommandInstance()->Send(parameter);
}

}  // namespace internal
}  // namespace norrel_modem::kesto
