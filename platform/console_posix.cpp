/*
 * Works on the standard descriptors directly through system calls, so output needs no flush and no
 * input is held back between calls.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {
namespace {

int fd_of(Stream stream) { return stream == Stream::Stdout ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool is_console(Stream stream) { return ::isatty(fd_of(stream)) == 1; }

std::expected<void, std::error_code> write_stream(Stream stream, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_of(stream), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    // A short write leaves the rest: of 10 bytes with 4 accepted, the next pass offers the last 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::string, std::error_code> read_stdin_line() {
  std::string line;
  char byte;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    // A last line without "\n" comes back as it is. A blank line still holds its "\n", so an empty
    // string means the end.
    if (n == 0) return line;
    line.push_back(byte);
    if (byte == '\n') return line;
  }
}

}  // namespace platform
