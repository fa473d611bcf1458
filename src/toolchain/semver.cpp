/*
 * Turns version text into a SemVer and orders two of them. Parsing peels the text from the back:
 * the build part is cut off first, then the pre-release, and what remains must be exactly three
 * numbers. One splitter walks the dots of all three sections and hands each piece to a check,
 * whose refusal makes the whole parse yield nullopt.
 */
#include "src/toolchain/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vizadi {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A number as a version writes it: digits, no leading zero but "0" itself.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // Digits beyond 64 bits make from_chars return an error, so 18446744073709551616 is refused
  // instead of wrapping.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The dot-separated parts of `s`, each passed to `take`; false at the first it refuses.
template <class Take>
bool for_each_part(std::string_view s, Take take) {
  for (;;) {
    auto dot = s.find('.');
    // Without a further dot, substr(0, npos) is the whole rest, so the last part takes the same
    // path. Empty parts are passed on too: "1..2" gives "1", "" and "2", and the checks refuse the
    // empty one.
    if (!take(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

bool is_identifier(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_identifier_char); }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  text = trim(text);
  std::string_view build;
  // Cut before the hyphen is looked for, because build identifiers may hold hyphens: "1.2.3+a-b"
  // has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    text = text.substr(0, plus);
    if (!for_each_part(build, is_identifier)) return std::nullopt;
  }
  std::string_view pre;
  auto hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    pre = text.substr(hyphen + 1);
    text = text.substr(0, hyphen);
  }

  SemVer version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  std::size_t count = 0;
  bool numbers_ok = for_each_part(text, [&](std::string_view part) {
    // The count guards the array: a fourth part is refused before numbers[3] could be written.
    auto n = count < 3 ? parse_number(part) : std::nullopt;
    if (!n) return false;
    *numbers[count++] = *n;
    return true;
  });
  if (!numbers_ok || count != 3) return std::nullopt;

  // Asks for the hyphen, not for an empty `pre`, so "1.2.3-" goes on and fails on its empty
  // identifier.
  if (hyphen == std::string_view::npos) return version;
  bool pre_ok = for_each_part(pre, [&](std::string_view part) {
    if (!is_identifier(part)) return false;
    // Only all-digit identifiers must obey the number rules: "01" fails the parse, while "0a" is
    // kept as text.
    if (all_digits(part)) {
      auto n = parse_number(part);
      if (!n) return false;
      version.pre.emplace_back(*n);
    } else {
      version.pre.emplace_back(std::string(part));
    }
    return true;
  });
  if (!pre_ok) return std::nullopt;
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // The sizes are swapped on purpose: for 1.0.0 against 1.0.0-rc this is 1 <=> 0, so the release
  // ranks higher. Two empty lists are equal.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();
  // A numeric identifier (index 0) ranks below an alphanumeric one (index 1),
  // which is how variants compare.
  return std::lexicographical_compare_three_way(a.pre.begin(), a.pre.end(), b.pre.begin(), b.pre.end());
}

}  // namespace vizadi
