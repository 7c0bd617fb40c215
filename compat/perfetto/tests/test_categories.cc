#include "test_categories.h"

PERFETTO_TRACK_EVENT_STATIC_STORAGE();
