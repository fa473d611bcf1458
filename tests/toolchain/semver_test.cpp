/*
 * Checks parse_semver and compare_semver through text alone: one table fixes which strings parse,
 * and one ascending list fixes how the parsed values rank. The ordering test gets its values from
 * parse_semver too, so it relies on every string in its list being accepted.
 */
#include "src/toolchain/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vizadi {
namespace {

TEST(SemVer, ParsesOnlyWhatTheGrammarAllows) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Numbers are bounded by an unsigned 64-bit integer: 18446744073709551615 parses and one more is
  // refused, both in the first three numbers and in an all-digit pre-release identifier.
  const std::vector<Case> cases = {
      {"1.2.3", true},
      {"0.0.0", true},
      {" \t1.2.3\n", true},
      {"1.2.3-alpha.1", true},
      {"1.2.3-x86-64-pc-windows-msvc", true},
      {"1.2.3-0a.00a.--", true},  // alphanumeric identifiers may start with 0
      {"1.2.3+build.007", true},  // build metadata keeps leading zeros
      {"1.2.3-rc.1+build", true},
      {"18446744073709551615.0.0", true},
      {"2.0", false},
      {"1.2.3.4", false},
      {"", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3-a..b", false},
      {"1.2.3+", false},
      {"1.2.3+a+b", false},
      {"1.2.3-a_b", false},
      {"v1.2.3", false},
      {"1.2.3 x", false},
      {"18446744073709551616.0.0", false},
      {"1.2.3-18446744073709551616", false},
      {"1.2.+3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semver(c.text).has_value(), c.valid);
  }
}

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Each ranks below the next.
  const std::vector<std::string> ascending = {
      "0.9.99",     "1.0.0-0",      "1.0.0-2",       "1.0.0-10",   "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",       "1.0.1",         "1.1.0",
      "1.10.0",     "2.0.0",
  };
  // Neighbours are compared in both directions. "1.0.0-2" before "1.0.0-10" fails if numeric
  // identifiers are compared as text.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    auto a = parse_semver(ascending[i]).value();
    auto b = parse_semver(ascending[i + 1]).value();
    EXPECT_EQ(compare_semver(a, b), std::strong_ordering::less);
    EXPECT_EQ(compare_semver(b, a), std::strong_ordering::greater);
  }
  // Build metadata takes no part: "x" and "y.z" differ, yet the result is equal.
  EXPECT_EQ(compare_semver(parse_semver("1.0.0-a+x").value(), parse_semver("1.0.0-a+y.z").value()),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace vizadi
