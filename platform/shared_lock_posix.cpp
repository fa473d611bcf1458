/*
 * Takes byte locks through fcntl's open-file-description commands, on a descriptor the lock object
 * owns. Opening locks nothing; lock() then asks the kernel for one byte. A caller that had to wait
 * can compare its descriptor with the path through named_by, since the name may have passed to
 * another file meanwhile.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/precheck_posix.h"
#include "platform/shared_lock.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Open-file-description locks: owned by this opening, never by a child
// that inherits nothing anyway, and converted in one step.
int set_lock(int fd, short type, unsigned at, bool wait) {
  // Zeroed because these commands require l_pid to be 0.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

FsResult<bool> SharedLockFile::lock(unsigned at, Mode mode, bool wait) {
  if (set_lock(file_.fd(), mode == Mode::Shared ? F_RDLCK : F_WRLCK, at, wait) == 0) return true;
  // Without waiting, these two codes mean another holder is in the way: an answer, not a failure.
  if (!wait && (errno == EAGAIN || errno == EACCES)) return false;
  return std::unexpected(last_error());
}

bool SharedLockFile::named_by(const std::filesystem::path& path) const {
  struct stat held {};
  struct stat named {};
  // lstat, so a link at the path does not match the file behind it.
  return ::fstat(file_.fd(), &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void SharedLockFile::remove_name(const std::filesystem::path& path) const { ::unlink(path.c_str()); }

FsResult<SharedLockFile> open_shared_lock_file(const std::filesystem::path& path) {
  if (auto refused = detail::precheck(fault::Op::Open, path)) return std::unexpected(*refused);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return SharedLockFile(File(fd));
}

}  // namespace platform
