/*
 * Parses the inherited count strictly, folds absent and malformed values into 0, and derives a
 * child's count from that.
 */
#include "src/toolchain/recursion.h"

#include <charconv>

#include "platform/env.h"

namespace vizadi {

std::optional<std::uint32_t> parse_recursion_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // For an unsigned type from_chars takes digits only: no sign, no blanks.
  std::uint32_t count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // from_chars stops at the first non-digit without an error, so "5x" is caught only by the end
  // check.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return count;
}

std::uint32_t recursion_count() {
  auto value = platform::get_env(RECURSION_COUNT_VAR);
  if (!value) return 0;
  return parse_recursion_count(*value).value_or(0);
}

// Widened before adding, so 4294967295 gives 4294967296 instead of wrapping to 0.
std::int64_t next_recursion_count() { return std::int64_t{recursion_count()} + 1; }

}  // namespace vizadi
