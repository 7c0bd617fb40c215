#include "trace_config_file.h"

#include <android-base/unique_fd.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "corvane/file_open.h"
#include "perfetto/protozero/scattered_heap_buffer.h"
#include "protos/perfetto/config/track_event/track_event_config.gen.h"

namespace perfetto::internal {
namespace {

// Config files are a few lines; anything larger is a mistake.
constexpr size_t kMaxConfigFileSize = 1 << 20;

// Field numbers of the modem trace configuration (data source config field 129).
constexpr uint32_t kEventGroupField = 1;
constexpr uint32_t kAllowHashesField = 2;
constexpr uint32_t kDenyHashesField = 3;

struct DataSourceEntry {
  std::string name;
  bool has_event_group = false;
  int64_t event_group = 0;
  std::vector<int64_t> allow;
  std::vector<int64_t> deny;
};

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Decimal (optionally negative) or 0x-hexadecimal, within int64.
bool ParseNumber(std::string_view word, int64_t* value) {
  const char* begin = word.data();
  const char* end = begin + word.size();
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    uint64_t u = 0;
    auto [ptr, ec] = std::from_chars(begin + 2, end, u, 16);
    if (ec != std::errc() || ptr != end || u > static_cast<uint64_t>(INT64_MAX)) return false;
    *value = static_cast<int64_t>(u);
    return true;
  }
  auto [ptr, ec] = std::from_chars(begin, end, *value, 10);
  return ec == std::errc() && ptr == end;
}

// "word" in quotes. (Built by appending: GCC 12 misreports chained string concatenation.)
std::string Quoted(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 2);
  out.push_back('"');
  out.append(word);
  out.push_back('"');
  return out;
}

std::string ModemConfigBytes(const DataSourceEntry& entry) {
  protozero::HeapBuffered<protozero::Message> msg;
  if (entry.has_event_group) msg->AppendVarInt(kEventGroupField, entry.event_group);
  for (int64_t id : entry.allow) msg->AppendVarInt(kAllowHashesField, id);
  for (int64_t id : entry.deny) msg->AppendVarInt(kDenyHashesField, id);
  return msg.SerializeAsString();
}

}  // namespace

bool ParseTraceConfigText(std::string_view text, TraceConfigFile* out, std::string* error) {
  std::string output;
  std::vector<std::string> categories;
  std::vector<DataSourceEntry> sources;
  size_t line_number = 0;
  auto fail = [&](const std::string& what) {
    *error = std::string("line ").append(std::to_string(line_number)).append(": ").append(what);
    return false;
  };

  while (!text.empty()) {
    ++line_number;
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    const std::vector<std::string_view> words = Split(line);
    if (words.empty()) continue;
    const std::string_view key = words[0];
    const size_t values = words.size() - 1;

    if (key == "output") {
      if (values != 1) return fail("\"output\" takes one path");
      if (!output.empty()) return fail("\"output\" given twice");
      output = std::string(words[1]);
    } else if (key == "category") {
      if (values == 0) return fail("\"category\" needs at least one name");
      for (size_t i = 1; i < words.size(); ++i) categories.emplace_back(words[i]);
    } else if (key == "data_source") {
      if (values != 1) return fail("\"data_source\" takes one name");
      sources.push_back({});
      sources.back().name = std::string(words[1]);
    } else if (key == "allow" || key == "deny" || key == "event_group") {
      if (sources.empty()) return fail(Quoted(key).append(" before any \"data_source\""));
      if (values == 0) return fail(Quoted(key).append(" needs a value"));
      if (key == "event_group" && values != 1) return fail("\"event_group\" takes one value");
      DataSourceEntry& source = sources.back();
      for (size_t i = 1; i < words.size(); ++i) {
        int64_t value = 0;
        if (!ParseNumber(words[i], &value)) {
          return fail(Quoted(words[i]).append(" is not a 64-bit number"));
        }
        if (key == "allow") source.allow.push_back(value);
        if (key == "deny") source.deny.push_back(value);
        if (key == "event_group") {
          source.has_event_group = true;
          source.event_group = value;
        }
      }
    } else {
      return fail(std::string("unknown keyword ").append(Quoted(key)));
    }
  }

  if (output.empty()) return fail("no \"output\" file");
  if (categories.empty() && sources.empty()) {
    return fail("nothing to record: no \"category\" and no \"data_source\"");
  }

  TraceConfigFile result;
  result.output = output;
  if (!categories.empty()) {
    protos::gen::TrackEventConfig track_event;
    track_event.add_disabled_categories("*");
    for (const auto& category : categories) track_event.add_enabled_categories(category);
    DataSourceConfig* config = result.config.add_data_sources()->mutable_config();
    config->set_name("track_event");
    config->set_track_event_config_raw(track_event.SerializeAsString());
  }
  for (const DataSourceEntry& source : sources) {
    DataSourceConfig* config = result.config.add_data_sources()->mutable_config();
    config->set_name(source.name);
    config->set_modem_config_raw(ModemConfigBytes(source));
  }
  *out = std::move(result);
  return true;
}

bool LoadTraceConfigFile(const std::string& path, TraceConfigFile* out, std::string* error) {
  // Never blocking: a FIFO or a device named as the config is refused at once.
  android::base::unique_fd fd(corvane::OpenRegularFileAt(AT_FDCWD, path.c_str(), O_RDONLY));
  if (!fd.ok()) {
    *error = "cannot open trace config " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read trace config " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > kMaxConfigFileSize) {
      *error = "trace config " + path + " is larger than 1 MiB";
      return false;
    }
  }
  std::string parse_error;
  if (!ParseTraceConfigText(text, out, &parse_error)) {
    *error = "trace config " + path + ", " + parse_error;
    return false;
  }
  return true;
}

}  // namespace perfetto::internal
