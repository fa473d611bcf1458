#pragma once
// The few Unicode facts the program's text handling needs.
#include <cstddef>
#include <string_view>
#include <utility>

namespace vizadi::utils {

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// The code point that starts `text` (not empty, valid UTF-8) and its length
// in bytes; a sequence cut short by the end of the text is U+FFFD of one byte.
std::pair<char32_t, std::size_t> decode_first(std::string_view text);

}  // namespace vizadi::utils
