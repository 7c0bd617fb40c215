// Platform additions to the binder NDK.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>
