/*
 * Classifies, decodes, encodes, counts and escapes UTF-8 by looking at byte patterns directly.
 * Decoding, counting and cutting rely on their input being valid, whereas the escaping measures
 * each sequence itself and so also copes with stray bytes.
 */
#include "src/utils/unicode.h"

namespace vizadi::utils {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::pair<char32_t, std::size_t> decode_first(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  // The lead byte alone gives the length, which is why the text must be valid: a stray
  // continuation byte such as 0x80 would be taken for a two-byte lead.
  std::size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  if (len > text.size()) return {0xfffd, 1};
  // The shift leaves just the payload bits of the lead. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6)
  // | 0x29 gives U+00E9.
  char32_t c = len == 1 ? lead : lead & (0x7f >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (byte(i) & 0x3f);
  return {c, len};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the upper bits go into the lead, the low six into the continuation
    // byte.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// The length of the well-formed UTF-8 sequence that starts `text` (not
// empty), or 1 for a byte that begins none.
std::size_t sequence_length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t len = 1;
  // 0xC0, 0xC1 and 0xF5 upwards begin no well-formed sequence, so they keep length 1.
  if (lead >= 0xc2 && lead <= 0xdf)
    len = 2;
  else if (lead >= 0xe0 && lead <= 0xef)
    len = 3;
  else if (lead >= 0xf0 && lead <= 0xf4)
    len = 4;
  if (len > text.size()) return 1;
  for (std::size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 1;
  return len;
}

bool is_escaped_byte(unsigned char byte) {
  return (byte < 0x20 && byte != '\n' && byte != '\t') || (byte >= 0x7f && byte <= 0x9f);
}

}  // namespace

std::string escape_control_chars(std::string_view text) {
  constexpr std::string_view hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = sequence_length(text.substr(i));
    // A C1 control in UTF-8 is 0xC2 and the code point's own byte.
    const auto code = static_cast<unsigned char>(text[i + len - 1]);
    // A lone byte is judged by itself, a two-byte sequence by its second byte. C2 9B is written as
    // "\x9b", while C3 A9 is copied unchanged.
    const bool control = len == 1 ? is_escaped_byte(code) : len == 2 && text[i] == '\xc2' && code <= 0x9f;
    if (control) {
      out += "\\x";
      out += hex[code >> 4];
      out += hex[code & 0xf];
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Adds 1 for each byte that is not a continuation: "é" is two bytes but counts once.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < count; ++chars) {
    // Takes one byte, then its continuation bytes, so the cut falls between characters: two
    // characters of "aéb" end at byte 3.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

}  // namespace vizadi::utils
