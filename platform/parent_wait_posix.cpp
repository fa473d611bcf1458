#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/parent_wait.h"

namespace platform {
namespace {

// The channel's descriptor when the variable names the read end of a pipe;
// a stale or forged value names nothing to wait on.
std::optional<int> channel_fd() {
  auto value = get_env(PARENT_WAIT_FD_VAR);
  if (!value || value->empty()) return std::nullopt;
  int fd = -1;
  const char* end = value->data() + value->size();
  auto [stop, ec] = std::from_chars(value->data(), end, fd);
  if (ec != std::errc() || stop != end || fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return std::nullopt;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return std::nullopt;
  return fd;
}

}  // namespace

bool has_parent_wait_channel() { return channel_fd().has_value(); }

std::expected<void, std::error_code> wait_for_parent_process() {
  auto fd = channel_fd();
  if (!fd) return {};
  // The parent never writes; end of file comes when its write end closes,
  // which is when it exits. The descriptor stays open, so asking again
  // finds the same end at once.
  std::array<char, 64> buf{};
  for (;;) {
    ssize_t n = ::read(*fd, buf.data(), buf.size());
    if (n == 0) return {};
    if (n < 0 && errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

}  // namespace platform
