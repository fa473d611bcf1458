#include "src/utils/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/errors.h"

namespace {

using vizadi::os_text;
using vizadi::utils::escape_control_chars;
using vizadi::utils::is_valid_utf8;

TEST(Utf8Validator, Cases) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii, longer than one word of eight", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac and \xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbd", true},       // U+FFFD itself is text
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},          // a stray continuation byte
      {"abcdefgh\xc3", false},  // cut short at the end, after a word
      {"abcdefghijklmno\xe2\x82", false},
      {"\xc3(", false},
      {std::string(1000, 'a') + "\xff" + std::string(7, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(os_text(c.text) == c.text, c.valid);
  }
}

// The validator accepts exactly what the lossy conversion leaves alone: every
// sequence of up to three bytes drawn from the bytes where the rules change,
// at each position within a word.
TEST(Utf8Validator, AgreesWithTheLossyConversion) {
  const std::vector<unsigned char> bytes = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                            0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee,
                                            0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
  std::vector<std::string> fragments;
  for (unsigned char a : bytes) {
    fragments.push_back(std::string(1, static_cast<char>(a)));
    for (unsigned char b : bytes) {
      fragments.push_back({static_cast<char>(a), static_cast<char>(b)});
      for (unsigned char c : bytes)
        fragments.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
    }
  }
  for (const std::string& fragment : fragments) {
    for (std::size_t pad : {0u, 5u, 7u}) {
      const std::string text = std::string(pad, 'x') + fragment + "\x80\x80" + "yz";
      ASSERT_EQ(is_valid_utf8(text), os_text(text) == text) << testing::PrintToString(text);
      const std::string bare = std::string(pad, 'x') + fragment;
      ASSERT_EQ(is_valid_utf8(bare), os_text(bare) == bare) << testing::PrintToString(bare);
    }
  }
}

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
      {"\xc2\x80\xc2\x9b"
       "1m\xc2\x9f",
       "\\x80\\x9b1m\\x9f"},
      {"\x9b"
       "1m \xe0\x9b",
       "\\x9b1m \xe0\\x9b"},
      // Letters whose encoding holds such bytes stay as they are.
      {"\xc2\xa0\xc4\x9b\xe2\x80\x9b\xf0\x9f\x98\x80 \xe9t\xe9",
       "\xc2\xa0\xc4\x9b\xe2\x80\x9b\xf0\x9f\x98\x80 \xe9t\xe9"},
      {"cut \xe2\x80", "cut \xe2\\x80"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.text), c.shown) << c.text;
}

}  // namespace

namespace {

TEST(FirstChars, CutsAfterTheCountedCodePoint) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string first;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"", 3, ""},
      {"\xc3\xa9t\xc3\xa9", 1, "\xc3\xa9"},
      {"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
      {"ab", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vizadi::utils::first_chars(c.text, c.count), c.first) << c.text;
}

}  // namespace
