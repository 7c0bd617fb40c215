#pragma once

#include <string>
#include <vector>

#include "trace_check.pb.h"

namespace perfetto_test {

// Decodes a trace with libprotobuf; fails the current test when it does not parse.
trace_check::Trace DecodeTrace(const std::string& bytes);
trace_check::Trace DecodeTrace(const std::vector<char>& bytes);
std::string ReadFileBytes(const std::string& path);

std::vector<trace_check::TracePacket> PacketsWithTrackEvent(const trace_check::Trace& trace);
std::vector<trace_check::TracePacket> PacketsWithModemEvents(const trace_check::Trace& trace);
// The track descriptor with this uuid, or null.
const trace_check::TrackDescriptor* FindTrack(const trace_check::Trace& trace, uint64_t uuid);
// An annotation tree, compactly: name, then ="s", =Nu, =N, =true or =false, {dict} or [array].
std::string RenderAnnotation(const trace_check::DebugAnnotation& a);

}  // namespace perfetto_test
