#pragma once
// The standard output and error streams. Stands in for GetStdHandle with
// GetConsoleMode (a stream is a console when its mode can be read) and
// WriteFile on the standard handle.
#include <expected>
#include <string_view>
#include <system_error>

namespace platform {

enum class Stream { Stdout, Stderr };

// Asked afresh on every call: a stream can be redirected at any time.
bool is_console(Stream stream);

// Writes every byte, unbuffered; an interrupted write is repeated and a
// write that accepts no bytes fails.
std::expected<void, std::error_code> write_stream(Stream stream, std::string_view text);

}  // namespace platform
