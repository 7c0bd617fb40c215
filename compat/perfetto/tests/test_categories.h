#pragma once

#include <perfetto.h>

PERFETTO_DEFINE_CATEGORIES(
    perfetto::Category("tea_insight").SetDescription("Log messages from event insight"),
    perfetto::Category("other"), perfetto::Category("other.detail"));
