#pragma once
// The few Unicode facts the program's text handling needs.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/utf8.h"

namespace vizadi::utils {

// Unicode White_Space.
bool is_unicode_space(char32_t c);

// The code point that starts `text` (not empty, valid UTF-8) and its length
// in bytes; a sequence cut short by the end of the text is U+FFFD of one byte.
std::pair<char32_t, std::size_t> decode_first(std::string_view text);

// Valid UTF-8, as the platform tells text (platform/utf8.h): exactly the
// texts that the lossy conversion (os_text) leaves unchanged.
using platform::is_valid_utf8;

// The code points of UTF-8 text: its bytes that begin one.
std::size_t char_count(std::string_view text);
// The text up to its `count`-th code point, as char_count counts them.
std::string_view first_chars(std::string_view text, std::size_t count);

// Appends the code point (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t c);

// The text with every control character but line feed and tab (C0, DEL and
// the C1 controls U+0080-U+009F, and a byte 0x80-0x9F outside any
// well-formed character) written as a visible "\x" and two lower-case hex digits, so
// that a text from outside cannot steer the terminal it is printed on.
std::string escape_control_chars(std::string_view text);

}  // namespace vizadi::utils
