#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/held_dir.h"
#include "platform/precheck_posix.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The directory's lock without waiting: false while another opening holds
// it. Once held, the name must still be the directory that was opened.
FsResult<bool> hold(const File& dir, const std::filesystem::path& path) {
  int rc;
  do {
    rc = ::flock(dir.fd(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(last_error());
  }
  struct stat held {};
  struct stat named {};
  if (::fstat(dir.fd(), &held) != 0) return std::unexpected(last_error());
  return ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

FsResult<File> open_dir(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

}  // namespace

FsResult<HeldDir> make_held_dir(const std::filesystem::path& path) {
  if (auto refused = detail::precheck(fault::Op::CreateDir, path)) return std::unexpected(*refused);
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_error());
  auto dir = open_dir(path);
  if (!dir) return std::unexpected(dir.error());
  auto held = hold(*dir, path);
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
  return HeldDir(std::move(*dir));
}

FsResult<std::optional<HeldDir>> hold_unheld_dir(const std::filesystem::path& path) {
  auto dir = open_dir(path);
  if (!dir) return std::unexpected(dir.error());
  auto held = hold(*dir, path);
  if (!held) return std::unexpected(held.error());
  if (!*held) return std::nullopt;
  return HeldDir(std::move(*dir));
}

}  // namespace platform
