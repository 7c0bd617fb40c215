#include "trace_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace perfetto_test {

std::string RenderAnnotation(const trace_check::DebugAnnotation& a) {
  std::string out = a.name();
  if (a.has_string_value()) return out + "=\"" + a.string_value() + "\"";
  if (a.has_uint_value()) return out + "=" + std::to_string(a.uint_value()) + "u";
  if (a.has_int_value()) return out + "=" + std::to_string(a.int_value());
  if (a.has_bool_value()) return out + (a.bool_value() ? "=true" : "=false");
  if (a.array_values_size() > 0) {
    out += "[";
    for (int i = 0; i < a.array_values_size(); ++i) {
      if (i) out += ",";
      out += RenderAnnotation(a.array_values(i));
    }
    return out + "]";
  }
  out += "{";
  for (int i = 0; i < a.dict_entries_size(); ++i) {
    if (i) out += ",";
    out += RenderAnnotation(a.dict_entries(i));
  }
  return out + "}";
}

trace_check::Trace DecodeTrace(const std::string& bytes) {
  trace_check::Trace trace;
  EXPECT_TRUE(trace.ParseFromString(bytes)) << "trace of " << bytes.size() << " bytes";
  if (!bytes.empty()) {
    EXPECT_EQ(bytes[0], '\x0A') << "a trace file starts with a packet record";
  }
  return trace;
}

trace_check::Trace DecodeTrace(const std::vector<char>& bytes) {
  return DecodeTrace(std::string(bytes.begin(), bytes.end()));
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<trace_check::TracePacket> PacketsWithTrackEvent(const trace_check::Trace& trace) {
  std::vector<trace_check::TracePacket> out;
  for (const auto& p : trace.packet())
    if (p.has_track_event()) out.push_back(p);
  return out;
}

std::vector<trace_check::TracePacket> PacketsWithModemEvents(const trace_check::Trace& trace) {
  std::vector<trace_check::TracePacket> out;
  for (const auto& p : trace.packet())
    if (p.has_modem_events()) out.push_back(p);
  return out;
}

const trace_check::TrackDescriptor* FindTrack(const trace_check::Trace& trace, uint64_t uuid) {
  for (const auto& p : trace.packet())
    if (p.has_track_descriptor() && p.track_descriptor().uuid() == uuid)
      return &p.track_descriptor();
  return nullptr;
}

}  // namespace perfetto_test
