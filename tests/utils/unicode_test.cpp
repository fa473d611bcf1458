#include "src/utils/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vizadi::utils::escape_control_chars;

TEST(EscapeControlChars, WritesEveryControlButLineFeedAndTabAsAnEscape) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
      {std::string("\0\r\x7f", 3), "\\x00\\x0d\\x7f"},
      // C1 controls as UTF-8, and the same bytes where no character holds them.
      {"\xc2\x80\xc2\x9b" "1m\xc2\x9f", "\\x80\\x9b1m\\x9f"},
      {"\x9b" "1m \xe0\x9b", "\\x9b1m \xe0\\x9b"},
      // Letters whose encoding holds such bytes stay as they are.
      {"\xc2\xa0\xc4\x9b\xe2\x80\x9b\xf0\x9f\x98\x80 \xe9t\xe9", "\xc2\xa0\xc4\x9b\xe2\x80\x9b\xf0\x9f\x98\x80 \xe9t\xe9"},
      {"cut \xe2\x80", "cut \xe2\\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.text), c.shown) << c.text;
}

}  // namespace
