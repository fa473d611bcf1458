#pragma once
// Semantic versions (2.0.0): parsing and precedence. Build metadata is
// checked but kept nowhere, since it takes no part in precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vizadi {

struct SemVer {
  // A pre-release identifier: numeric or alphanumeric.
  using Identifier = std::variant<std::uint64_t, std::string>;

  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre{};
};

// The version that the text, without white space around it, spells exactly:
// numbers without leading zeros (and within 64 bits), non-empty identifiers
// of ASCII letters, digits and "-". None for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: the three numbers; then a version without pre-release ranks
// above one with; identifiers one by one (numeric ones by value and below
// alphanumeric ones, alphanumeric ones by byte order); a shorter list that
// is a prefix of the longer ranks lower.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vizadi
