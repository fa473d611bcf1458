#include <sys/random.h>

#include <array>
#include <cerrno>

#include "platform/random.h"

namespace platform {

std::expected<void, std::error_code> fill_random(std::span<std::byte> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::uint32_t, std::error_code> thread_random_u32() {
  // Buffered so that a name of 16 characters costs about one system call,
  // and refilled from the system source so that no state outlives 64 draws.
  struct Pool {
    std::array<std::uint32_t, 64> values{};
    std::size_t next = 64;
  };
  thread_local Pool pool;
  if (pool.next == pool.values.size()) {
    if (auto r = fill_random(std::as_writable_bytes(std::span(pool.values))); !r) return std::unexpected(r.error());
    pool.next = 0;
  }
  return pool.values[pool.next++];
}

}  // namespace platform
