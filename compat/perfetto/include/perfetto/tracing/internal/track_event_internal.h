#pragma once

#include <cstddef>

#include "perfetto/tracing/event_context.h"
#include "perfetto/tracing/track_event_category_registry.h"
#include "protos/perfetto/trace/track_event/track_event.pbzero.h"

namespace perfetto::internal {

class TrackEventInternal {
 public:
  using EventFunction = void (*)(void* arg, EventContext&& context);

  // Registers the "track_event" data source for this category set.
  static bool Register(const TrackEventCategoryRegistry& registry);

  // Writes one event on the calling thread's track for every session that records the category;
  // |fn| (may be null) adds to the event.
  static void WriteEvent(const TrackEventCategoryRegistry& registry, size_t category_index,
                         const char* name, protos::pbzero::TrackEvent::Type type, EventFunction fn,
                         void* arg);
};

}  // namespace perfetto::internal
