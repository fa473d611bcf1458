#pragma once
// Locks on single bytes of one lock file, each shared or exclusive, that
// other processes wait for. Stands in for LockFileEx on byte ranges of a
// lock file opened by CreateFileW with a handle that child processes do not
// inherit, so a spawned tool never holds one. The locks
// belong to this opening of the file: a second opening, in this process
// too, is another holder. They go when the holder is released or killed.
#include <filesystem>

#include "platform/file.h"
#include "platform/fs.h"

namespace platform {

class SharedLockFile {
 public:
  enum class Mode { Shared, Exclusive };

  SharedLockFile(SharedLockFile&&) noexcept = default;
  SharedLockFile& operator=(SharedLockFile&&) noexcept = default;
  SharedLockFile(const SharedLockFile&) = delete;
  SharedLockFile& operator=(const SharedLockFile&) = delete;

  // Takes (or turns into `mode`, in one step) the lock on byte `at`. With
  // `wait` it waits while another holder's lock is in the way; without, it
  // returns false at once instead.
  FsResult<bool> lock(unsigned at, Mode mode, bool wait);
  // `path` still names the file this holds: nobody removed or replaced it
  // while this waited.
  bool named_by(const std::filesystem::path& path) const;
  // Removes the name `path`; for a holder that knows nobody else holds
  // the file. Whoever waits for it then finds it unnamed.
  void remove_name(const std::filesystem::path& path) const;

 private:
  friend FsResult<SharedLockFile> open_shared_lock_file(const std::filesystem::path& path);
  explicit SharedLockFile(File file) : file_(std::move(file)) {}

  File file_;
};

// Opens the lock file, making it when it is missing (its directory must
// exist; a link there is refused). No lock is taken yet.
FsResult<SharedLockFile> open_shared_lock_file(const std::filesystem::path& path);

}  // namespace platform
