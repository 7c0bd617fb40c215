#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/control_words.h"
#include "pw_rpc/raw/server_reader_writer.h"
#include "pw_rpc/server.h"
#include "pw_status/status.h"
#include "pw_sync/mutex.h"

// The simulated modem's query services: the debug-policy state (QueryState) and the versions of
// its configuration packages (QueryCustomRawOtaVerInfo). Each answers as scripted: an answer, a
// failed status, or nothing at all. Answers are encoded as given, so a test can send what the
// daemon must refuse (a soc id over 32 bytes, a sixth entry, a text over 63 bytes) and enum
// values outside their lists.
namespace corvane::modem_sim {

class RpcQueryServices {
 public:
  // The answer to QueryState. Enum values are sent as given (negative ones as protobuf sends a
  // negative int32); an absent configuration is not sent at all.
  struct DebugPolicyAnswer {
    std::string modem_soc_id = "SIMSOC-0001";
    int64_t fuse_state = 1;     // FUSE_STATE_OPEN
    int64_t modemdp_state = 2;  // POLICY_STATE_ACTIVE
    std::optional<std::array<int64_t, 7>> config;
    std::optional<std::array<int64_t, 7>> booted_config =
        std::array<int64_t, 7>{2, 2, 2, 2, 2, 3, 2};
  };
  struct VersionEntry {
    std::string category;
    std::string version;
    std::string date;
  };
  // The answer to QueryCustomRawOtaVerInfo.
  struct VersionsAnswer {
    uint32_t result = 0;
    std::vector<VersionEntry> entries = {{"OP_GENERIC", "1.0.3", "2024-03-18"},
                                         {"OP_CARRIER", "7.2", "2024-05-02"}};
  };

  // `on_call` gets every call with its method name ("QueryState", "QueryCustomRawOtaVerInfo");
  // it returns true when it answered or held the call itself (a scripted raw answer).
  using OnCall = std::function<bool(std::string_view method, pw::rpc::RawUnaryResponder& call)>;
  explicit RpcQueryServices(OnCall on_call);
  ~RpcQueryServices();
  RpcQueryServices(const RpcQueryServices&) = delete;
  RpcQueryServices& operator=(const RpcQueryServices&) = delete;

  void RegisterWith(pw::rpc::Server& server);

  void SetDebugPolicyAnswer(DebugPolicyAnswer answer);
  void SetVersionsAnswer(VersionsAnswer answer);
  // A failed status instead of an answer; nullopt: no answer at all (the call stays open).
  void SetDebugPolicyFailure(std::optional<pw::Status> status);
  void SetVersionsFailure(std::optional<pw::Status> status);

  // The words after "debug-policy" or "versions" of a control line (the rows of Help()). Unnamed
  // fields keep the simulator's defaults; N may be negative or 0x-hexadecimal; in texts "\s"
  // stands for a blank. False with `error` for a bad line.
  bool RunCommand(std::string_view service, std::string_view rest, std::string* error);
  // The control lines, as the simulator's --help shows them (below the "rpc " lines).
  static std::string Help();

  // The encoded answers, as sent on the wire.
  static std::string Encode(const DebugPolicyAnswer& answer);
  static std::string Encode(const VersionsAnswer& answer);

 private:
  class Service;
  struct State;

  static std::span<const ControlLine<RpcQueryServices>> Commands();

  OnCall on_call_;
  std::unique_ptr<State> state_;
  std::unique_ptr<Service> debug_policy_;
  std::unique_ptr<Service> mcf_;
};

}  // namespace corvane::modem_sim
