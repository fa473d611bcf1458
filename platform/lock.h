#pragma once
// An advisory lock that other processes wait for. Stands in for LockFileEx
// (exclusive, waiting) on a lock file opened by CreateFileW with a handle
// that child processes do not inherit, so a spawned tool never holds it.
// The holder removes the file when it lets the lock go; one who waited for
// a file that was removed meanwhile takes the lock of the new one instead.
#include <chrono>
#include <filesystem>
#include <utility>

#include "base/owned.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace platform {

// A held lock; released (and its file removed) when released itself.
class LockFile {
 public:
  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&& other) noexcept { return base::move_assign(*this, std::move(other)); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  friend FsResult<LockFile> lock_file(const std::filesystem::path& path);
  LockFile(File file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}

  File file_;
  std::filesystem::path path_;
};

// Takes the lock of `path`, making the file when it is missing (its
// directory must exist; a link there is refused), and waits as long as
// another process holds it.
FsResult<LockFile> lock_file(const std::filesystem::path& path);

// Waits while another process holds the lock of `path`, at most `limit`,
// without taking it (a missing file is a lock nobody holds); true when one
// held it, whether or not it let go in time.
bool wait_while_locked(const std::filesystem::path& path, std::chrono::milliseconds limit);

}  // namespace platform
