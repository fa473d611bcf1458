#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/args.h"
#include "platform/inner_program.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// The memory file is named "<prefix><descriptor of the front's file>"; the
// kernel shows it as the target of /proc/self/exe, "/memfd:<name> (deleted)".
constexpr std::string_view NAME_PREFIX = "vizadi-inner:";
constexpr std::string_view LINK_PREFIX = "/memfd:";

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

std::error_code last_error() { return {errno, std::system_category()}; }

// The front's descriptor when this process is an inner program.
std::optional<int> front_file() {
  char target[128];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  std::string_view link(target, static_cast<std::size_t>(n));
  const std::string prefix = std::string(LINK_PREFIX) + std::string(NAME_PREFIX);
  if (!link.starts_with(prefix)) return std::nullopt;
  link.remove_prefix(prefix.size());
  int fd = -1;
  const auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), fd);
  if (ec != std::errc() || fd < 0 || std::string_view(end, link.data() + link.size() - end) != " (deleted)")
    return std::nullopt;
  return fd;
}

// The offset in this program's file of `bytes`, mapped from it; none when
// no loaded segment of the file holds them all.
std::optional<off_t> file_offset_of(std::span<const unsigned char> bytes) {
  struct Query {
    std::uintptr_t address;
    std::size_t size;
    std::optional<off_t> offset;
  } query{reinterpret_cast<std::uintptr_t>(bytes.data()), bytes.size(), std::nullopt};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& q = *static_cast<Query*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && q.address >= start && q.address - start <= segment.p_filesz &&
              q.size <= segment.p_filesz - (q.address - start)) {
            q.offset = static_cast<off_t>(segment.p_offset + (q.address - start));
            return 1;
          }
        }
        return 1;  // the program itself comes first, and /proc/self/exe is its file
      },
      &query);
  return query.offset;
}

// Copies the image from this program's own file inside the kernel, which
// spares mapping each of its pages into this process first. False when the
// image is not in that file or the system cannot copy it; the memory file is
// then at its start again, to be written over.
bool copy_from_own_file(int fd, std::span<const unsigned char> image) {
  const auto offset = file_offset_of(image);
  if (!offset) return false;
  const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) return false;
  off_t at = *offset;
  std::size_t left = image.size();
  while (left > 0) {
    const ssize_t n = ::sendfile(fd, self, &at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
  }
  ::close(self);
  if (left == 0) return true;
  // The caller writes the whole image over what was copied.
  (void)::lseek(fd, 0, SEEK_SET);
  return false;
}

bool write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

HandOverFailure exec_inner_program(std::span<const unsigned char> image) {
  // The front's own file, for the inner program's current_exe: open across
  // the exec, and above the standard streams even when one of them is
  // closed, so that they stay what the caller gave.
  int self = ::open("/proc/self/exe", O_PATH);
  if (self < 0) return {"open /proc/self/exe", last_error()};
  if (self <= STDERR_FILENO) {
    const int moved = ::fcntl(self, F_DUPFD, STDERR_FILENO + 1);
    const std::error_code error = last_error();
    ::close(self);
    if (moved < 0) return {"fcntl", error};
    self = moved;
  }
  auto fail = [&](const char* step) {
    const std::error_code error = last_error();
    ::close(self);
    return HandOverFailure{step, error};
  };
  const std::string name = std::string(NAME_PREFIX) + std::to_string(self);
  // Kernels that restrict executable memory files want MFD_EXEC; older ones
  // do not know it.
  int image_fd = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_EXEC);
  if (image_fd < 0 && errno == EINVAL) image_fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (image_fd < 0) return fail("memfd_create");
  if (!copy_from_own_file(image_fd, image) && !write_all(image_fd, image)) {
    const HandOverFailure failure = fail("write");
    ::close(image_fd);
    return failure;
  }
  // main's own vector, which ends in a null pointer, as the kernel gave it.
  static char* no_args[] = {nullptr};
  const auto args = process_args();
  ::fexecve(image_fd, args.empty() ? no_args : args.data(), environ);
  const HandOverFailure failure = fail("fexecve");
  ::close(image_fd);
  return failure;
}

void adopt_front_file() {
  if (const auto fd = front_file()) (void)::fcntl(*fd, F_SETFD, FD_CLOEXEC);
}

std::expected<fs::path, std::error_code> current_exe() {
  // /proc/self/... links resolve to the file itself, deleted or not.
  fs::path self = "/proc/self/exe";
  if (const auto fd = front_file()) self = "/proc/self/fd/" + std::to_string(*fd);
  if (::access(self.c_str(), F_OK) != 0) return std::unexpected(last_error());
  return self;
}

}  // namespace platform
