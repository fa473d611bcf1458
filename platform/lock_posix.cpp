#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/lock.h"
#include "platform/precheck_posix.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

LockFile::~LockFile() {
  if (!file_.is_open()) return;
  // Removed while still held, so nobody takes a lock on a name that goes.
  ::unlink(path_.c_str());
}

FsResult<LockFile> lock_file(const std::filesystem::path& path) {
  if (auto refused = detail::precheck(fault::Op::Open, path)) return std::unexpected(*refused);
  for (;;) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    File file(fd);
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(last_error());
    // The holder before us may have removed the name while we waited.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return std::unexpected(last_error());
    if (::lstat(path.c_str(), &named) == 0 && same_file(held, named)) return LockFile(std::move(file), path);
  }
}

bool wait_while_locked(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  File file(fd);
  // A shared lock is granted exactly when no one holds the exclusive one;
  // it goes with the descriptor.
  auto free_now = [&] { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; };
  if (free_now()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < deadline && !free_now()) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace platform
