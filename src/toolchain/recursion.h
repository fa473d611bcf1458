#pragma once
// VELK_RECURSION_COUNT: how deep in a chain of proxies that start one
// another this process is. The dispatcher refuses to go on at the limit;
// every tool process inherits the count plus one.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vizadi {

inline constexpr const char* RECURSION_COUNT_VAR = "VELK_RECURSION_COUNT";
// A count at which the program refuses to run.
inline constexpr std::uint32_t RECURSION_LIMIT = 6;
// Below this count a tool missing from its toolchain is searched for on
// PATH, where the proxy's own links are found first.
inline constexpr std::uint32_t PATH_SEARCH_LIMIT = 5;

// An unsigned 32-bit decimal number with one optional leading "+"; nothing
// for anything else (empty, "+", a sign, blanks, other characters, too
// large), so a negative value counts as 0 as well.
std::optional<std::uint32_t> parse_recursion_count(std::string_view text);
// The inherited count: the variable parsed, 0 when absent or unreadable.
std::uint32_t recursion_count();
// The count a started tool inherits: the inherited count plus one. A
// negative count is 0 here too, or a chain of proxies starting one another
// could count up from far below the limit.
std::int64_t next_recursion_count();

}  // namespace vizadi
