#pragma once

#include <cstdint>

#include "perfetto/protozero/message.h"
#include "protos/perfetto/trace/track_event/track_descriptor.pbzero.h"
#include "protos/perfetto/trace/track_event/track_event.pbzero.h"

namespace perfetto::protos::pbzero {

// One record of a trace. Payloads other than the ones below are written with
// BeginNestedMessage / AppendBytes and their field number.
class TracePacket : public ::protozero::Message {
 public:
  enum SequenceFlags : uint32_t {
    SEQ_UNSPECIFIED = 0,
    SEQ_INCREMENTAL_STATE_CLEARED = 1,
    SEQ_NEEDS_INCREMENTAL_STATE = 2,
  };
  enum : uint32_t {
    kTimestampFieldNumber = 8,
    kTrustedPacketSequenceIdFieldNumber = 10,
    kTrackEventFieldNumber = 11,
    kSequenceFlagsFieldNumber = 13,
    kIncrementalStateClearedFieldNumber = 41,
    kTimestampClockIdFieldNumber = 58,
    kTrackDescriptorFieldNumber = 60,
    kFirstPacketOnSequenceFieldNumber = 87,
  };

  void set_timestamp(uint64_t value) { AppendVarInt(kTimestampFieldNumber, value); }
  void set_timestamp_clock_id(uint32_t value) { AppendVarInt(kTimestampClockIdFieldNumber, value); }
  void set_trusted_packet_sequence_id(uint32_t value) {
    AppendVarInt(kTrustedPacketSequenceIdFieldNumber, value);
  }
  void set_sequence_flags(uint32_t value) { AppendVarInt(kSequenceFlagsFieldNumber, value); }
  void set_incremental_state_cleared(bool value) {
    AppendVarInt(kIncrementalStateClearedFieldNumber, value);
  }
  void set_first_packet_on_sequence(bool value) {
    AppendVarInt(kFirstPacketOnSequenceFieldNumber, value);
  }
  TrackEvent* set_track_event() { return BeginNestedMessage<TrackEvent>(kTrackEventFieldNumber); }
  TrackDescriptor* set_track_descriptor() {
    return BeginNestedMessage<TrackDescriptor>(kTrackDescriptorFieldNumber);
  }
};

}  // namespace perfetto::protos::pbzero
