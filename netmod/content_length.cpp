#include "netmod/content_length.h"

#include <charconv>

#include "base/ascii.h"

namespace download {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  // from_chars takes no plus sign, so one is dropped first; "++5" still fails at the digit check
  // below.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // "12a" stops before the end and 2^64 is out of range; both give nothing.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> content_length_from_header_line(std::string_view line) {
  // Only ASCII is compared or trimmed, so a line that is not UTF-8 never
  // yields a number.
  static constexpr std::string_view prefix = "content-length: ";
  if (line.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (base::ascii_lower(line[i]) != prefix[i]) return std::nullopt;
  }
  return parse_content_length(trimmed(line.substr(prefix.size())));
}

}  // namespace download
