#pragma once

#include "pw_sync/counting_semaphore.h"

namespace pw::sync {

// A semaphore that is either available or not: releasing an available one changes nothing.
class BinarySemaphore : public internal::Semaphore<1> {
 public:
  void release() { internal::Semaphore<1>::release(1); }
};

}  // namespace pw::sync
