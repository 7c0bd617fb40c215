#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace perfetto {

// A track event category, as listed in PERFETTO_DEFINE_CATEGORIES.
struct Category {
  constexpr explicit Category(const char* name_in) : name(name_in) {}
  constexpr Category SetDescription(const char* description_in) const {
    Category copy(*this);
    copy.description = description_in;
    return copy;
  }

  const char* name = nullptr;
  const char* description = nullptr;
};

namespace internal {

constexpr size_t kInvalidCategoryIndex = static_cast<size_t>(-1);

// Reached only when a trace macro names a category that is not defined; being not constexpr, it
// turns that mistake into a compile error.
void CategoryNotDefinedWithPerfettoDefineCategories();

// The categories of the program and, per category, the bit set of session instances that record
// it (the one load a disabled trace point costs).
class TrackEventCategoryRegistry {
 public:
  constexpr TrackEventCategoryRegistry(size_t count, const Category* categories,
                                       std::atomic<uint8_t>* state)
      : count_(count), categories_(categories), state_(state) {}

  constexpr size_t category_count() const { return count_; }
  constexpr const Category& GetCategory(size_t index) const { return categories_[index]; }
  std::atomic<uint8_t>* GetCategoryState(size_t index) const { return &state_[index]; }

  constexpr size_t Find(const char* name) const {
    for (size_t i = 0; i < count_; ++i) {
      if (Equal(categories_[i].name, name)) return i;
    }
    return kInvalidCategoryIndex;
  }
  constexpr size_t FindOrFail(const char* name) const {
    const size_t index = Find(name);
    if (index == kInvalidCategoryIndex) CategoryNotDefinedWithPerfettoDefineCategories();
    return index;
  }

 private:
  static constexpr bool Equal(const char* a, const char* b) {
    while (*a && *a == *b) {
      ++a;
      ++b;
    }
    return *a == *b;
  }

  size_t count_;
  const Category* categories_;
  std::atomic<uint8_t>* state_;
};

}  // namespace internal
}  // namespace perfetto
