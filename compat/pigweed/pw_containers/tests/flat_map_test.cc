#include "pw_containers/flat_map.h"

#include "gtest/gtest.h"

namespace pw::containers {
namespace {

TEST(FlatMap, FindsKeysGivenInAnyOrder) {
  static constexpr std::array<Pair<int, char>, 3> kItems = {{{3, 'c'}, {1, 'a'}, {2, 'b'}}};
  constexpr FlatMap<int, char, 3> map(kItems);
  static_assert(map.at(2) == 'b');
  EXPECT_EQ(map.begin()->first, 1);
  EXPECT_TRUE(map.contains(3));
  EXPECT_EQ(map.find(4), map.end());
  EXPECT_EQ(map.find(0), map.end());
  EXPECT_EQ((Pair<int, char>{1, 'a'}), *map.find(1));
}

}  // namespace
}  // namespace pw::containers
