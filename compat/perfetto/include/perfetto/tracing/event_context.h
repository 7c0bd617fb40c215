#pragma once

#include "protos/perfetto/trace/track_event/track_event.pbzero.h"

namespace perfetto {

namespace internal {
class TrackEventInternal;
}  // namespace internal

// Handed to the lambda of a trace event: the event being written, for its debug annotations.
class EventContext {
 public:
  EventContext(EventContext&&) noexcept = default;
  EventContext(const EventContext&) = delete;
  EventContext& operator=(const EventContext&) = delete;

  protos::pbzero::TrackEvent* event() const { return event_; }

 private:
  friend class internal::TrackEventInternal;
  explicit EventContext(protos::pbzero::TrackEvent* event) : event_(event) {}

  protos::pbzero::TrackEvent* event_;
};

}  // namespace perfetto
