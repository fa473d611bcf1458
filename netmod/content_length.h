#pragma once
// Reading a response's declared body length.
#include <cstdint>
#include <optional>
#include <string_view>

namespace download {

// An unsigned decimal number: an optional "+", then digits and nothing else,
// within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The length a raw header line declares: the line, lower-cased, must begin
// with "content-length: " (one space); the rest, trimmed of white space and
// the line end, must be such a number.
std::optional<std::uint64_t> content_length_from_header_line(std::string_view line);

}  // namespace download
