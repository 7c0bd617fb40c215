#pragma once

// The whole client API in one header.
#include "perfetto/tracing.h"
