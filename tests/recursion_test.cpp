#include "src/recursion.h"

#include <gtest/gtest.h>

#include <limits>

namespace vizadi {
namespace {

// The reading is tested end to end with the dispatcher (tests/cli).
TEST(RecursionCount, NextNeverOverflows) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(next_recursion_count(0), 1u);
  EXPECT_EQ(next_recursion_count(5), 6u);
  EXPECT_EQ(next_recursion_count(max - 1), max);
  EXPECT_EQ(next_recursion_count(max), max);
  EXPECT_EQ(parse_recursion_count("-1"), std::nullopt);
  EXPECT_EQ(parse_recursion_count("+4294967295"), max);
}

}  // namespace
}  // namespace vizadi
