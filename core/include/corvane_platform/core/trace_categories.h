#pragma once

#include <perfetto.h>

// The program's track-event categories; every source that writes track events includes this.
PERFETTO_DEFINE_CATEGORIES(
    perfetto::Category("tea_insight").SetDescription("Log messages from event insight"));
