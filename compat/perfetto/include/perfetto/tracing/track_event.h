#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "perfetto/base/compiler.h"
#include "perfetto/tracing/event_context.h"
#include "perfetto/tracing/internal/track_event_internal.h"
#include "perfetto/tracing/track_event_category_registry.h"
#include "protos/perfetto/trace/track_event/track_event.pbzero.h"

namespace perfetto::internal {

template <const TrackEventCategoryRegistry* Registry>
class TrackEventDataSource {
 public:
  static bool Register() { return TrackEventInternal::Register(*Registry); }

  static bool IsCategoryEnabled(size_t index) {
    return Registry->GetCategoryState(index)->load(std::memory_order_relaxed) != 0;
  }

  static void TraceForCategory(size_t index, const char* name,
                               protos::pbzero::TrackEvent::Type type) {
    TrackEventInternal::WriteEvent(*Registry, index, name, type, nullptr, nullptr);
  }

  template <typename Fn>
  requires std::is_invocable_v<Fn&, EventContext>
  static void TraceForCategory(size_t index, const char* name,
                               protos::pbzero::TrackEvent::Type type, Fn&& fn) {
    using FnType = std::remove_reference_t<Fn>;
    TrackEventInternal::WriteEvent(
        *Registry, index, name, type,
        [](void* arg, EventContext&& context) { (*static_cast<FnType*>(arg))(std::move(context)); },
        const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
  }
};

}  // namespace perfetto::internal

// The program's track event categories, listed once in a header:
//   PERFETTO_DEFINE_CATEGORIES(perfetto::Category("x").SetDescription("..."));
// and given storage in one source file with PERFETTO_TRACK_EVENT_STATIC_STORAGE().
#define PERFETTO_DEFINE_CATEGORIES(...)                                                     \
  namespace perfetto {                                                                      \
  namespace internal {                                                                      \
  inline constexpr ::perfetto::Category kCategories[] = {__VA_ARGS__};                      \
  inline constexpr size_t kCategoryCount = sizeof(kCategories) / sizeof(kCategories[0]);    \
  extern std::atomic<uint8_t> g_category_state_storage[kCategoryCount];                     \
  inline constexpr ::perfetto::internal::TrackEventCategoryRegistry kCategoryRegistry(      \
      kCategoryCount, kCategories, g_category_state_storage);                               \
  }                                                                                         \
  class TrackEvent                                                                          \
      : public ::perfetto::internal::TrackEventDataSource<&internal::kCategoryRegistry> {}; \
  }                                                                                         \
  static_assert(true, "")

#define PERFETTO_TRACK_EVENT_STATIC_STORAGE()                         \
  namespace perfetto {                                                \
  namespace internal {                                                \
  std::atomic<uint8_t> g_category_state_storage[kCategoryCount] = {}; \
  }                                                                   \
  }                                                                   \
  static_assert(true, "")

#define PERFETTO_INTERNAL_CATEGORY_INDEX(category) \
  (::std::integral_constant<size_t,                \
                            ::perfetto::internal::kCategoryRegistry.FindOrFail(category)>::value)

// True when at least one session records the category.
#define TRACE_EVENT_CATEGORY_ENABLED(category) \
  (::perfetto::TrackEvent::IsCategoryEnabled(PERFETTO_INTERNAL_CATEGORY_INDEX(category)))

#define PERFETTO_INTERNAL_TRACK_EVENT(category, name, type, ...)                                 \
  do {                                                                                           \
    constexpr size_t perfetto_category_index = PERFETTO_INTERNAL_CATEGORY_INDEX(category);       \
    if (PERFETTO_UNLIKELY(::perfetto::TrackEvent::IsCategoryEnabled(perfetto_category_index))) { \
      ::perfetto::TrackEvent::TraceForCategory(perfetto_category_index, name,                    \
                                               type __VA_OPT__(, ) __VA_ARGS__);                 \
    }                                                                                            \
  } while (false)

// Begins a slice on the calling thread's track. Optional last argument: a lambda taking
// perfetto::EventContext, to add debug annotations.
#define TRACE_EVENT_BEGIN(category, name, ...) \
  PERFETTO_INTERNAL_TRACK_EVENT(               \
      category, name,                          \
      ::perfetto::protos::pbzero::TrackEvent::TYPE_SLICE_BEGIN __VA_OPT__(, ) __VA_ARGS__)

// Ends the innermost slice on the calling thread's track.
#define TRACE_EVENT_END(category, ...) \
  PERFETTO_INTERNAL_TRACK_EVENT(       \
      category, nullptr,               \
      ::perfetto::protos::pbzero::TrackEvent::TYPE_SLICE_END __VA_OPT__(, ) __VA_ARGS__)
