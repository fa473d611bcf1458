#pragma once
// The standard streams. Stands in for GetStdHandle with GetConsoleMode (a
// stream is a console when its mode can be read), WriteFile on the standard
// output handles and ReadFile on the standard input handle.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

enum class Stream { Stdout, Stderr };

// Asked afresh on every call: a stream can be redirected at any time.
bool is_console(Stream stream);

// Writes every byte, unbuffered; an interrupted write is repeated and a
// write that accepts no bytes fails.
std::expected<void, std::error_code> write_stream(Stream stream, std::string_view text);

// The bytes of standard input up to and including the first "\n", or to its
// end; empty at the end of input. Reads one byte at a time, so nothing past
// the line is taken from a stream that the process may read again or hand
// to a child; an interrupted read is repeated.
std::expected<std::string, std::error_code> read_stdin_line();

}  // namespace platform
