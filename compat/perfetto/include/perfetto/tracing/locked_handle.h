#pragma once

#include <mutex>
#include <utility>

namespace perfetto {

// A data source instance held under its lock; invalid when the instance is gone.
template <typename T>
class LockedHandle {
 public:
  LockedHandle() = default;
  LockedHandle(std::unique_lock<std::recursive_mutex> lock, T* object)
      : lock_(std::move(lock)), object_(object) {}
  LockedHandle(LockedHandle&&) noexcept = default;
  LockedHandle& operator=(LockedHandle&&) noexcept = default;

  bool valid() const { return object_ != nullptr; }
  explicit operator bool() const { return valid(); }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  T* object_ = nullptr;
};

}  // namespace perfetto
