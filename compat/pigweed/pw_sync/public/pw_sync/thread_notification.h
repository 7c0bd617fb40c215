#pragma once

#include "pw_sync/binary_semaphore.h"

namespace pw::sync {

// One thread waits for a notification that any thread gives.
class ThreadNotification : private BinarySemaphore {
 public:
  using BinarySemaphore::acquire;
  using BinarySemaphore::release;
  using BinarySemaphore::try_acquire;
};

}  // namespace pw::sync
