#pragma once

#include "pw_sync/binary_semaphore.h"

namespace pw::sync {

class TimedThreadNotification : private BinarySemaphore {
 public:
  using BinarySemaphore::acquire;
  using BinarySemaphore::release;
  using BinarySemaphore::try_acquire;
  using BinarySemaphore::try_acquire_for;
  using BinarySemaphore::try_acquire_until;
};

}  // namespace pw::sync
