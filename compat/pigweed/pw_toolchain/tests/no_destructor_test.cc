#include "pw_toolchain/no_destructor.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Counts the destructor calls of every Probe.
struct Probe {
  explicit Probe(int* destroyed) : destroyed(destroyed) {}
  ~Probe() { ++*destroyed; }
  int* destroyed;
};

TEST(NoDestructor, TheValueOutlivesItsHolder) {
  int destroyed = 0;
  {
    pw::NoDestructor<Probe> probe(&destroyed);
    EXPECT_EQ(&*probe, probe.get());
    EXPECT_EQ(probe->destroyed, &destroyed);
  }
  EXPECT_EQ(destroyed, 0);
  // The same Probe on its own is counted.
  { Probe plain(&destroyed); }
  EXPECT_EQ(destroyed, 1);
  static_assert(std::is_trivially_destructible_v<pw::NoDestructor<Probe>>);
}

// Records how its argument arrived.
struct Sink {
  explicit Sink(std::unique_ptr<int> owned) : value(*owned), moved(true) {}
  explicit Sink(int& target) : value(target), target(&target) {}
  int value = 0;
  bool moved = false;
  int* target = nullptr;
};

// Neither copied nor moved: only a value built in place will do.
struct Pinned {
  Pinned(int a, int b) : sum(a + b) {}
  Pinned(const Pinned&) = delete;
  std::mutex mutex;
  int sum;
};

struct Plain {
  std::string name;
  int count = 0;
};

TEST(NoDestructor, ForwardsItsArguments) {
  pw::NoDestructor<Sink> from_rvalue(std::make_unique<int>(7));
  EXPECT_TRUE(from_rvalue->moved);
  EXPECT_EQ(from_rvalue->value, 7);

  int lvalue = 3;
  pw::NoDestructor<Sink> from_lvalue(lvalue);
  EXPECT_EQ(from_lvalue->target, &lvalue);

  pw::NoDestructor<std::string> several(3u, 'x');
  EXPECT_EQ(*several, "xxx");
  pw::NoDestructor<Pinned> pinned(2, 5);
  EXPECT_EQ(pinned->sum, 7);

  // Aggregates from their members, and a braced list for an initializer_list constructor.
  pw::NoDestructor<std::array<std::string, 2>> array(std::string("a"), std::string("b"));
  EXPECT_EQ((*array)[1], "b");
  pw::NoDestructor<Plain> plain(std::string("name"), 4);
  EXPECT_EQ(plain->name, "name");
  EXPECT_EQ(plain->count, 4);
  // Static, so that the elements it never frees stay reachable.
  static pw::NoDestructor<std::vector<int>> listed({3, 4});
  EXPECT_EQ(*listed, (std::vector<int>{3, 4}));
}

// A singleton whose constructor only its holder may call.
class Sealed {
 public:
  static Sealed& Get() {
    static pw::NoDestructor<Sealed> instance(5);
    return *instance;
  }
  int value() const { return value_; }

 private:
  friend class pw::NoDestructor<Sealed>;
  explicit Sealed(int value) : value_(value) {}
  int value_;
};

TEST(NoDestructor, BuildsAFriendThroughItsPrivateConstructor) {
  EXPECT_EQ(Sealed::Get().value(), 5);
  EXPECT_EQ(&Sealed::Get(), &Sealed::Get());
  static_assert(!std::is_constructible_v<Sealed, int>);
}

TEST(NoDestructor, IsNeitherCopiedNorMoved) {
  static_assert(!std::is_copy_constructible_v<pw::NoDestructor<int>>);
  static_assert(!std::is_move_constructible_v<pw::NoDestructor<int>>);
  static_assert(!std::is_copy_assignable_v<pw::NoDestructor<int>>);
  static_assert(!std::is_move_assignable_v<pw::NoDestructor<int>>);
  constexpr pw::NoDestructor<int> kAnswer(42);
  static_assert(*kAnswer == 42);
  const pw::NoDestructor<std::string> text("const");
  EXPECT_EQ(text->size(), 5u);
}

}  // namespace
