#include "src/toolchain/recursion.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

namespace vizadi {
namespace {

// The dispatcher's reading is tested end to end (tests/cli).
TEST(RecursionCount, ParsesUnsigned) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(parse_recursion_count("-1"), std::nullopt);
  EXPECT_EQ(parse_recursion_count("+4294967295"), max);
  EXPECT_EQ(parse_recursion_count("4294967296"), std::nullopt);
}

// What a tool inherits: the inherited count plus one, a negative count
// read as 0.
TEST(RecursionCount, NextIsTheCountPlusOne) {
  struct Case {
    std::optional<std::string> value;
    std::int64_t next;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1},
      {"", 1},
      {"3", 4},
      {"+3", 4},
      {"-1", 1},
      {"-7", 1},
      {"+-1", 1},
      {"abc", 1},
      {" 3", 1},
      {"3 ", 1},
      {"2147483647", 2147483648},
      {"-2147483648", 1},
      {"4294967295", 4294967296},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    test_support::ScopedEnv env;
    if (c.value) env.set(RECURSION_COUNT_VAR, *c.value);
    EXPECT_EQ(next_recursion_count(), c.next);
  }
}

}  // namespace
}  // namespace vizadi
