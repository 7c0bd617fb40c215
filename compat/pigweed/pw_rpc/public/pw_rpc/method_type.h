#pragma once

#include "pw_rpc/channel.h"
