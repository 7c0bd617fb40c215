#include "pw_containers/vector.h"

#include <memory>
#include <numeric>
#include <string>

#include "gtest/gtest.h"

namespace pw {
namespace {

// Counts live instances so leaks and double destruction show.
struct Counted {
  static inline int live = 0;
  explicit Counted(int v = 0) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted(Counted&& other) noexcept : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }
  int value;
};

size_t SumThroughGeneric(const Vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0u); }

TEST(Vector, SizedVectorIsAGenericVector) {
  Vector<int, 4> v = {1, 2, 3};
  EXPECT_EQ(v.max_size(), 4u);
  EXPECT_EQ(SumThroughGeneric(v), 6u);
  Vector<int>& generic = v;
  generic.push_back(4);
  EXPECT_TRUE(v.full());
}

TEST(Vector, AddingPastTheCapacityDropsTheExtra) {
  Vector<std::byte, 3> v;
  v.resize(10);
  EXPECT_EQ(v.size(), 3u);
  v.push_back(std::byte{1});
  EXPECT_EQ(v.size(), 3u);
  const int source[] = {1, 2, 3, 4, 5};
  Vector<int, 2> from_range(std::begin(source), std::end(source));
  EXPECT_EQ(from_range, (Vector<int, 2>{1, 2}));
  Vector<int, 4> larger = {9};
  larger.assign(std::begin(source), std::end(source));
  EXPECT_EQ(larger.size(), 4u);
}

TEST(Vector, InsertEraseKeepOrder) {
  Vector<int, 8> v = {1, 4};
  v.insert(v.begin() + 1, {2, 3});
  v.insert(v.end(), 5);
  v.emplace(v.begin(), 0);
  EXPECT_EQ(v, (Vector<int, 6>{0, 1, 2, 3, 4, 5}));
  v.erase(v.begin() + 1, v.begin() + 3);
  EXPECT_EQ(v, (Vector<int, 8>{0, 3, 4, 5}));
  v.erase(v.begin());
  v.pop_back();
  EXPECT_EQ(v, (Vector<int, 8>{3, 4}));
}

TEST(Vector, CopiesAndMovesOwnTheirStorage) {
  {
    Vector<Counted, 4> a;
    a.emplace_back(1);
    a.emplace_back(2);
    Vector<Counted, 4> b = a;
    b[0].value = 10;
    EXPECT_EQ(a[0].value, 1);
    Vector<Counted, 8> c(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(c.size(), 2u);
    Vector<Counted>& generic = b;
    generic = c;
    EXPECT_EQ(b[0].value, 1);
    EXPECT_EQ(Counted::live, 4);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(Vector, HoldsMoveOnlyTypes) {
  Vector<std::unique_ptr<std::string>, 2> v;
  v.push_back(std::make_unique<std::string>("a"));
  v.push_back(std::make_unique<std::string>("b"));
  v.erase(v.begin());
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(*v[0], "b");
}

TEST(VectorDeathTest, AtOutOfRangeAborts) {
  Vector<int, 2> v = {1};
  EXPECT_DEATH((void)v.at(1), "index < size");
}

}  // namespace
}  // namespace pw
