#include "corvane_platform/core/trace_categories.h"

PERFETTO_TRACK_EVENT_STATIC_STORAGE();
