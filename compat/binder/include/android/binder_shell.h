// Shell commands of a binder class (declared with the other class hooks).
#pragma once

#include <android/binder_ibinder.h>
