/*
 * Drives the daemon's UE-capability file service from simulator control lines. "uecap write"
 * generates a CarrierCapa file and writes it under the simulated root; "uecap read" starts a
 * server-streaming Read call. Each read gets a shared Read record that its callbacks capture. They
 * append the field 1 bytes of every streamed message to it and, on completion, log the block sizes
 * and decode the whole as a CarrierCapa. Open calls live in calls_ under mutex_: StartRead drops
 * the finished ones each time it adds a call, and EndCalls, run by the destructor, takes them all.
 */
#include "corvane/uecap_reader.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "corvane/control_words.h"
#include "corvane/root.h"
#include "corvane_platform/vipc/services/uecap_file/testing/uecap_gen.h"
#include "pw_protobuf/decoder.h"
#include "pw_protobuf/encoder.h"
#include "pw_rpc/internal/hash.h"

namespace corvane::modem_sim {
namespace {

// The daemon's service ids (its own copies live with the service).
constexpr uint32_t kUecapFileService = 0xe62d33e2;
constexpr uint32_t kRead = 0x5b7866da;
static_assert(kRead == pw::rpc::internal::Hash("Read"));

// Yields nothing when ParseNumber rejects the text, so callers can tell a bad number from a parsed
// zero.
std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  if (!ParseNumber(text, value)) return std::nullopt;
  return value;
}

// Prefixes "uecap: " and always returns false, so handlers can end with return Fail(...); a null
// error pointer just drops the text.
bool Fail(std::string* error, std::string text) {
  if (error) *error = "uecap: " + std::move(text);
  return false;
}

}  // namespace

// What one read has gathered; the call's callbacks hold it, so a late packet of a replaced read
// never reaches a newer one.
struct UecapReader::Read {
  // Used only in log lines.
  std::string name;
  pw::sync::Mutex mutex;
  // Concatenation of every field 1 payload across all streamed messages, in arrival order.
  std::string data PW_GUARDED_BY(mutex);
  // One entry per streamed message: the bytes it added to data, or 0 when it carried no field 1.
  std::vector<size_t> blocks PW_GUARDED_BY(mutex);
};

UecapReader::UecapReader(pw::rpc::Client& client, uint32_t channel_id,
                         std::function<void(std::string_view)> log)
    : client_(client), channel_id_(channel_id), log_(std::move(log)) {}

UecapReader::~UecapReader() { EndCalls(); }

// Moves the calls out under mutex_, so they are destroyed when the local vector goes out of scope,
// after the lock is released.
void UecapReader::EndCalls() {
  std::vector<pw::rpc::RawClientReader> calls;
  {
    std::lock_guard lock(mutex_);
    calls = std::move(calls_);
  }
}

bool UecapReader::RunCommand(std::string_view line, std::string* error) {
  return RunControlLine(Commands(), *this, "uecap", line, error);
}

std::string UecapReader::Help() {
  return "Control lines beginning with \"uecap \" read UE-capability files from the daemon:\n" +
         tools::TableHelp(Commands(), kControlHelpColumn, "uecap ");
}

// One static table serves both dispatch in RunCommand and the text of Help, so a row added here is
// accepted and documented together.
std::span<const ControlLine<UecapReader>> UecapReader::Commands() {
  static const ControlLine<UecapReader> kRows[] = {
      {.name = "write",
       .arguments = "default|ota <name> [version=N] [groups=GROUPS]",
       .handler = [](UecapReader& reader, std::string_view, std::string_view rest,
                     std::string* why) { return reader.WriteFile(rest, why); },
       .help = "install a file made from the schema in\n"
               "/vendor/firmware/uecapconfig/ (default) or\n"
               "/data/vendor/radio/ota_uecap/ (ota); GROUPS: groups\n"
               "',', combinations '/', bands '+', e.g.\n"
               "B1+n78/B1+B3+n78,n78; without it a phone's worth of\n"
               "EN-DC and SA groups"},
      {.name = "read",
       .arguments =
           "<name> <block size> [total=BYTES] [nw=BANDS] [mcc=BANDS] [limit=N] [carrier=ID]",
       .handler = [](UecapReader& reader, std::string_view, std::string_view rest,
                     std::string* why) { return reader.StartRead(rest, why); },
       .help = "call Read (a filter payload when nw, mcc, limit or\n"
               "carrier is given; BANDS like B3,n78), reassemble the\n"
               "blocks, decode them and print the header and the\n"
               "groups"},
  };
  return kRows;
}

// Returns true once the call is started; the read's outcome arrives later through the log
// callbacks, never through error.
bool UecapReader::StartRead(std::string_view args, std::string* error) {
  const std::string name(NextWord(args));
  const std::optional<uint32_t> block = Number(NextWord(args));
  if (name.empty() || !block) return Fail(error, "read <name> <block size> [...]");
  // All ones when total= is absent. Example: "read caps 512 nw=B3,n78 total=4096" sends total
  // 4096, block size 512 and the filter text "nw=B3,n78 ".
  uint32_t total = 0xffffffff;
  std::string filter;
  for (std::string_view word = NextWord(args); !word.empty(); word = NextWord(args)) {
    if (word.starts_with("total=")) {
      const std::optional<uint32_t> n = Number(word.substr(6));
      if (!n) return Fail(error, "bad total");
      total = *n;
    } else {
      // Any word other than total= is passed on in the filter text, for ParsePayloadPlan to judge.
      filter += std::string(word) + " ";
    }
  }
  std::string payload;
  // Without filter words no payload is built, and field 5 is left out of the request.
  if (!filter.empty()) {
    std::string why;
    std::optional<uecap_gen::PayloadPlan> plan = uecap_gen::ParsePayloadPlan(filter, &why);
    if (!plan) return Fail(error, why);
    auto message = uecap_gen::BuildPayload(*plan, &why);
    if (!message) return Fail(error, why);
    payload = message->SerializePartialAsString();
  }

  // Besides the name and the payload, 32 bytes cover the tags and varints: at most 6 each for
  // fields 1 and 2, and 6 each for the tag and length of fields 4 and 5, which makes 24.
  std::vector<std::byte> request(name.size() + payload.size() + 32);
  pw::protobuf::MemoryEncoder encoder(request);
  encoder.WriteUint32(1, total).IgnoreError();
  encoder.WriteUint32(2, *block).IgnoreError();
  encoder.WriteString(4, name).IgnoreError();
  if (!payload.empty()) {
    encoder.WriteBytes(5, pw::as_bytes(pw::span(payload.data(), payload.size()))).IgnoreError();
  }
  // The single writes ignore their results because the encoder keeps the first failure in
  // status(), which is checked once here.
  if (!encoder.status().ok()) return Fail(error, "request does not encode");

  // Owned jointly by the callbacks, so each call writes only to its own record.
  auto read = std::make_shared<Read>();
  read->name = name;
  // Copied so that the callbacks hold their own log function and never reach back into this
  // reader.
  auto log = log_;
  pw::rpc::RawClientReader call = pw::rpc::StartRawServerStreamingCall(
      client_, channel_id_, kUecapFileService, kRead, pw::ConstByteSpan(encoder),
      [read](pw::ConstByteSpan message) {
        pw::protobuf::Decoder decoder(message);
        std::lock_guard lock(read->mutex);
        // Counts only this message's bytes; a message with several field 1 entries adds them all
        // to one block.
        size_t size = 0;
        while (decoder.Next().ok()) {
          pw::ConstByteSpan data;
          if (decoder.FieldNumber() == 1 && decoder.ReadBytes(&data).ok()) {
            read->data.append(reinterpret_cast<const char*>(data.data()), data.size());
            size += data.size();
          }
        }
        read->blocks.push_back(size);
      },
      [read, log](pw::Status status) {
        std::lock_guard lock(read->mutex);
        // Joins the per-message sizes; for example, blocks {512, 512, 100} are logged as
        // "512+512+100".
        std::string sizes;
        for (size_t size : read->blocks) {
          // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "+" + string.
          if (!sizes.empty()) sizes += '+';
          sizes += std::to_string(size);
        }
        log("uecap read " + read->name + ": " + status.str() + ", " +
            std::to_string(read->blocks.size()) + " blocks [" + sizes + "], " +
            std::to_string(read->data.size()) + " bytes");
        // With no bytes gathered there is nothing to decode, so only the summary line is logged.
        if (read->data.empty()) return;
        vems::uecap_file::CarrierCapa capa;
        // Parses all blocks, joined in arrival order, as one message; on failure only a note is
        // logged and no groups are printed.
        if (!capa.ParseFromString(read->data)) {
          log("uecap read " + read->name + ": does not decode as CarrierCapa");
          return;
        }
        for (const std::string& line : uecap_gen::Describe(capa)) log("uecap " + line);
      },
      [read, log](pw::Status status) {
        log("uecap read " + read->name + ": failed " + std::string(status.str()));
      });
  // Inactive calls are moved here under the lock and destroyed after it is released, at function
  // end.
  std::vector<pw::rpc::RawClientReader> finished;
  {
    std::lock_guard lock(mutex_);
    for (pw::rpc::RawClientReader& running : calls_) {
      if (!running.active()) finished.push_back(std::move(running));
    }
    // Drops the entries emptied by the loop above, then keeps the new call.
    std::erase_if(calls_, [](const pw::rpc::RawClientReader& c) { return !c.active(); });
    calls_.push_back(std::move(call));
  }
  return true;
}

// Unlike read, this refuses any word other than version= or groups=.
bool UecapReader::WriteFile(std::string_view args, std::string* error) {
  const std::string_view where = NextWord(args);
  const std::string name(NextWord(args));
  // A name containing '/' is refused, so the file always lands directly in the chosen directory.
  if ((where != "default" && where != "ota") || name.empty() ||
      name.find('/') != std::string::npos) {
    return Fail(error, "write default|ota <name> [version=<n>] [groups=<plan>]");
  }
  // Starts from the realistic plan, so without groups= the file holds that plan's groups; later
  // words override earlier ones, so the last repeated word wins.
  uecap_gen::CapaPlan plan = uecap_gen::RealisticPlan();
  for (std::string_view word = NextWord(args); !word.empty(); word = NextWord(args)) {
    if (word.starts_with("version=")) {
      const std::optional<uint32_t> n = Number(word.substr(8));
      if (!n) return Fail(error, "bad version");
      plan.version = *n;
    } else if (word.starts_with("groups=")) {
      std::string why;
      auto groups = uecap_gen::ParseGroups(word.substr(7), &why);
      if (!groups) return Fail(error, why);
      plan.groups = std::move(*groups);
    } else {
      return Fail(error, "unknown word \"" + std::string(word) + "\"");
    }
  }
  const std::string dir =
      where == "default" ? "/vendor/firmware/uecapconfig/" : "/data/vendor/radio/ota_uecap/";
  const std::string bytes = uecap_gen::SerializeCarrierCapa(plan);
  // trunc replaces any earlier file of that name; the path is mapped through RootPath.
  std::ofstream file(corvane::RootPath(dir + name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Checked after close, so a failure to open, write or flush all surface here.
  if (!file) return Fail(error, "cannot write " + dir + name + " (does the directory exist?)");
  log_("uecap wrote " + dir + name + ": " + std::to_string(bytes.size()) + " bytes, version " +
       std::to_string(plan.version) + ", " + std::to_string(plan.groups.size()) + " groups");
  return true;
}

}  // namespace corvane::modem_sim
