/*
 * A loopback TCP server that plays a modem's AT command port. Each accepted connection gets its
 * own thread, which splits the received bytes into commands at CR or LF, records each command, and
 * writes back an echo and a canned reply looked up by the normalized command. The reply table, the
 * echo, silence and piece settings, and the command log are shared under one mutex, so setters
 * take effect while connections are being served; each connection reads the settings afresh for
 * every command. Start must succeed before anything is served, and Stop, which the destructor also
 * runs, ends the accept thread first and then every connection.
 */
#include "corvane/at_server.h"

#include <android-base/unique_fd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace corvane::modem_sim {
namespace {

// Trims blanks and tabs at both ends and upper-cases the rest, so " at+cgmr " and "AT+CGMR" find
// the same entry; an all-blank command gives "".
std::string Normalize(std::string_view command) {
  const size_t begin = command.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return "";
  const size_t end = command.find_last_not_of(" \t");
  std::string out(command.substr(begin, end - begin + 1));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// send may accept only part of the data, so this loops until every byte is out. EINTR retries; any
// other error, or a write of zero bytes, returns false. MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Pieces with a pause between them, so the reader's receives see them apart.
bool SendInPieces(int fd, std::string_view data, size_t first, size_t size) {
  // TCP_NODELAY makes each small piece leave at once instead of being merged with the next by
  // Nagle's algorithm.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  size_t piece = first;
  while (!data.empty()) {
    const size_t n = std::min(piece, data.size());
    if (!SendAll(fd, data.substr(0, n))) return false;
    data.remove_prefix(n);
    // After the first piece, each piece is `size` bytes, or the whole rest when size is 0. For
    // example, first=3 and size=0 on "AT\r\r\nOK\r\n" sends "AT\r" and then the remainder.
    piece = size > 0 ? size : data.size();
    // The pause comes only between pieces, never after the last one.
    if (!data.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// Falls back to kDefaultAtPort when the variable is unset, is not a whole decimal number (such as
// "12a"), or is 0 or above 65535.
uint16_t AtPortFromEnvironment() {
  const char* value = getenv("CORVANE_AT_PORT");
  if (value == nullptr) return kDefaultAtPort;
  const std::string_view text(value);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // from_chars into an unsigned value rejects a sign or leading blanks, and the end check rejects
  // trailing characters.
  if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    return kDefaultAtPort;
  }
  return static_cast<uint16_t>(port);
}

// Commands missing from this table answer ERROR, except AT+CPIN=..., which gets a
// default-constructed response (see Answer).
AtServer::AtServer(std::function<void(std::string_view)> log) : log_(std::move(log)) {
  responses_["AT"] = {};
  responses_["ATV1"] = {};
  responses_["ATE0"] = {};
  responses_["ATE1"] = {};
  responses_["AT+CGMR"] = {{"+CGMR: CORVANE_SIM_MODEM_V1.0"}, true};
  responses_["AT+CPIN?"] = {{"+CPIN: READY"}, true};
}

AtServer::~AtServer() { Stop(); }

bool AtServer::Start(uint16_t port, std::string* error) {
  // Records the failing step with errno's text and closes the socket, so a later Stop sees no
  // listener.
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + strerror(errno);
    listen_fd_.reset();
    return false;
  };
  listen_fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listen_fd_.ok()) return fail("socket");
  const int one = 1;
  // SO_REUSEADDR lets a new run bind the port while an earlier run's socket is still in TIME_WAIT.
  setsockopt(listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Another program may hold the port: say which setting moves it.
    const int error_number = errno;
    if (error != nullptr) {
      *error = "bind 127.0.0.1:" + std::to_string(port) + ": " + strerror(error_number) +
               " (CORVANE_AT_PORT sets the port)";
    }
    listen_fd_.reset();
    return false;
  }
  // Up to 8 connections may wait to be accepted.
  if (listen(listen_fd_.get(), 8) != 0) return fail("listen");
  socklen_t length = sizeof(address);
  // Reads back the bound port; this matters when `port` is 0 and the kernel picks one.
  if (getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  // Cleared before the thread starts, so a Start after Stop loops again.
  stopping_ = false;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  if (log_) log_("AT server listening on 127.0.0.1:" + std::to_string(port_));
  return true;
}

void AtServer::Stop() {
  // Nothing to stop when Start never succeeded or Stop already ran.
  if (!listen_fd_.ok()) return;
  stopping_ = true;
  // shutdown makes the blocked accept4 fail, so AcceptLoop returns. The join comes before reset so
  // the descriptor is not closed while it is still in use.
  shutdown(listen_fd_.get(), SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  listen_fd_.reset();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Shutting each open connection ends its blocking recv, so its Serve returns. The threads are
    // joined outside the lock because Serve takes mutex_ on its way out.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    threads.swap(connection_threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void AtServer::SetResponse(std::string_view command, AtResponse response) {
  std::lock_guard lock(mutex_);
  responses_[Normalize(command)] = std::move(response);
}

void AtServer::SetEcho(bool echo) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
}

void AtServer::SetReplyPieces(size_t first, size_t size) {
  std::lock_guard lock(mutex_);
  first_piece_ = first;
  piece_size_ = size;
}

void AtServer::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

std::vector<std::string> AtServer::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

int AtServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void AtServer::AcceptLoop() {
  while (!stopping_) {
    // Blocks until a client connects. EINTR and ECONNABORTED retry; any other failure, such as the
    // one caused by Stop's shutdown, ends the loop.
    const int fd = accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // connections_ counts every connection ever accepted and is never decremented; open_fds_ holds
    // only the ones still open.
    ++connections_;
    open_fds_.push_back(fd);
    connection_threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Runs with mutex_ held (from Serve). A hang response returns "", so nothing beyond the echo is
// sent. Each info line is framed as "\r\n<line>\r\n" before the final result; AT+CPIN? gives
// "\r\n+CPIN: READY\r\n\r\nOK\r\n".
std::string AtServer::Answer(const std::string& command) const {
  const std::string key = Normalize(command);
  AtResponse response{{}, false};
  if (auto it = responses_.find(key); it != responses_.end()) {
    response = it->second;
  } else if (key.starts_with("AT+CPIN=")) {
    response = {};
  }
  if (response.hang) return "";
  std::string text;
  for (const std::string& line : response.lines) text += "\r\n" + line + "\r\n";
  text += response.ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
  return text;
}

void AtServer::Serve(int fd) {
  // unique_fd closes the socket on every way out of the loop.
  android::base::unique_fd connection(fd);
  std::string pending;
  char buffer[512];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // Either CR or LF ends a command. "AT\r\n" yields "AT" and then an empty command, which the
    // Normalize check skips. Bytes after the last terminator wait in `pending` for the next recv.
    while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (Normalize(command).empty()) continue;
      bool echo;
      bool silent;
      std::string answer;
      size_t first_piece;
      size_t piece_size;
      {
        // The command is recorded and the settings and reply are all taken under one lock, so each
        // command sees one consistent configuration. A silent command is still recorded.
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        echo = echo_;
        silent = silent_;
        answer = Answer(command);
        first_piece = first_piece_;
        piece_size = piece_size_;
      }
      // Silent means nothing is sent, not even the echo.
      if (silent) continue;
      if (first_piece > 0) {
        // In piece mode, the echo and the answer are joined first and then split as SetReplyPieces
        // asks.
        if (!SendInPieces(fd, (echo ? command + "\r" : "") + answer, first_piece, piece_size)) {
          break;
        }
        continue;
      }
      // Echo and answer go out as two writes, so the reader sees separate chunks as from a modem.
      if (echo && !SendAll(fd, command + "\r")) break;
      if (!answer.empty() && !SendAll(fd, answer)) break;
    }
  }
  std::lock_guard lock(mutex_);
  // Drops the descriptor from open_fds_, so Stop does not shut a number the system may reuse once
  // it is closed.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  connection.reset();
}

}  // namespace corvane::modem_sim
