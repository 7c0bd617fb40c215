#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/control_words.h"
#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

namespace ossel_message {
class OsselMessage;
enum FileDirectory : int;
}  // namespace ossel_message

// The simulated modem's peer on the legacy node ("/dev/oem_ipc1"): it answers the daemon's
// requests (legacy envelopes) as scripted, sends requests and indications of its own, and records
// every frame it gets.
namespace corvane::modem_sim {

// A UE-capability read of the modem under way: the blocks gathered so far.
struct LegacyUecapRead {
  std::string name;
  std::string data;
  std::string offsets;
  std::string tokens;
  int blocks = 0;
};

class LegacyPeer {
 public:
  // Sends one frame to the daemon; false when it could not be sent.
  using SendFrame = std::function<bool(std::string_view frame)>;

  // How a request of the daemon is answered.
  struct Answer {
    enum class Kind { kResult, kSilent, kLate, kWrongToken };
    Kind kind = Kind::kResult;
    int result = 0;                      // the response's result
    std::chrono::milliseconds delay{0};  // kLate
    uint32_t token = 0;                  // kWrongToken: the token the answer carries
  };

  // One frame the daemon sent.
  struct Received {
    std::string kind;    // "request", "response", "indication", "bad"
    std::string name;    // "ModemStatEnable", "ModemStatReport", "ExtendedLog", ...
    std::string fields;  // "token=3 module=A v=3 t=10"
  };

  explicit LegacyPeer(SendFrame send, std::function<void(std::string_view)> log = {});
  ~LegacyPeer();
  LegacyPeer(const LegacyPeer&) = delete;
  LegacyPeer& operator=(const LegacyPeer&) = delete;

  // One frame from the daemon, on the thread that read it.
  void HandleFrame(std::string_view frame) PW_LOCKS_EXCLUDED(mutex_);

  // How requests of one kind (by name, or "*" for every kind without its own) are answered.
  void SetAnswer(std::string_view request, Answer answer) PW_LOCKS_EXCLUDED(mutex_);
  // While holding, answers are kept back until Release (in arrival order or reversed).
  void SetHold(bool hold) PW_LOCKS_EXCLUDED(mutex_);
  void Release(bool reverse) PW_LOCKS_EXCLUDED(mutex_);
  // Back to the start: every request answered at once with result 0, held answers sent in order.
  void Reset() PW_LOCKS_EXCLUDED(mutex_);

  // Sees every request of the daemon before it is answered (the test node starts and stops the
  // throughput test's traffic from here). Set before frames arrive.
  void SetRequestObserver(std::function<void(const Received&)> observer) {
    observer_ = std::move(observer);
  }

  std::vector<Received> received() const PW_LOCKS_EXCLUDED(mutex_);
  bool WaitFor(std::string_view name, size_t count, std::chrono::milliseconds timeout) const
      PW_LOCKS_EXCLUDED(mutex_);

  // A control line without its leading "legacy " (the rows of Help()). False (with `error`) for a
  // bad line.
  bool RunCommand(std::string_view line, std::string* error = nullptr) PW_LOCKS_EXCLUDED(mutex_);
  // The control lines, as the simulator's --help shows them.
  static std::string Help();

 private:
  struct Outgoing {
    std::chrono::steady_clock::time_point due;
    uint64_t sequence;
    std::string frame;
    std::string what;
  };

  // Queues a frame for the sender thread, `delay` from now.
  void Post(std::string frame, std::string what,
            std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void SendLoop();
  void Log(std::string_view line) const;
  Answer AnswerFor(const std::string& name) const;
  uint32_t NextToken();
  // A request of the modem's own, with the next token; `what` names it in the log.
  void PostRequest(ossel_message::OsselMessage& message, const std::string& what);
  void PostIndication(ossel_message::OsselMessage& message, std::string_view kind);
  // One chunk of a file the modem writes.
  void PostFileChunk(ossel_message::FileDirectory dir, const std::string& name, uint32_t total,
                     uint32_t offset, std::string data);
  static std::span<const ControlLine<LegacyPeer>> Commands();
  // Collects the blocks of a UE-capability read; logs the file once its last block is in.
  void TakeUecapBlock(const ossel_message::OsselMessage& response);

  SendFrame send_;
  std::function<void(std::string_view)> log_;
  std::function<void(const Received&)> observer_;

  mutable pw::sync::Mutex mutex_;
  mutable pw::sync::ConditionVariable changed_;
  std::map<std::string, Answer, std::less<>> answers_ PW_GUARDED_BY(mutex_);
  std::vector<Received> received_ PW_GUARDED_BY(mutex_);
  bool hold_ PW_GUARDED_BY(mutex_) = false;
  std::vector<Outgoing> held_ PW_GUARDED_BY(mutex_);
  std::vector<Outgoing> outgoing_ PW_GUARDED_BY(mutex_);
  uint64_t sequence_ PW_GUARDED_BY(mutex_) = 0;
  uint32_t next_token_ PW_GUARDED_BY(mutex_) = 0x10000;
  std::optional<LegacyUecapRead> uecap_read_ PW_GUARDED_BY(mutex_);
  bool stopping_ PW_GUARDED_BY(mutex_) = false;
  // The only thread that writes to the node, so a late answer never holds up the reader.
  std::thread sender_;
};

}  // namespace corvane::modem_sim
