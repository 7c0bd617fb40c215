#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "pw_sync/condition_variable.h"
#include "pw_sync/mutex.h"

// Unbounded FIFO for many producers; consumers block while it is empty. The main command queue is
// one instance of ThreadSafeQueue<std::function<void()>>, drained only by the main thread.
template <typename T>
class ThreadSafeQueue {
 public:
  void Enqueue(T item) PW_LOCKS_EXCLUDED(mutex_) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(item));
    }
    // Notify after unlocking so the woken consumer does not block on the mutex straight away.
    condition_.notify_one();
  }

  T Dequeue() PW_LOCKS_EXCLUDED(mutex_) {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this]() PW_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !queue_.empty(); });
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

 private:
  pw::sync::Mutex mutex_;
  std::deque<T> queue_ PW_GUARDED_BY(mutex_);
  pw::sync::ConditionVariable condition_;
};
