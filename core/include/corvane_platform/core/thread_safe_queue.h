#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

// Unbounded FIFO for many producers; consumers block while it is empty. The main command queue is
// one instance of ThreadSafeQueue<std::function<void()>>, drained only by the main thread.
template <typename T>
class ThreadSafeQueue {
 public:
  void Enqueue(T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(item));
    }
    // Notify after unlocking so the woken consumer does not block on the mutex straight away.
    condition_.notify_one();
  }

  T Dequeue() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return !queue_.empty(); });
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

 private:
  std::deque<T> queue_;
  std::mutex mutex_;
  std::condition_variable condition_;
};
