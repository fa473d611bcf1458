#pragma once
// The lock of one package of the download cache, so that any number of runs
// can share the cache: the file "<hash>.lock" in the temporary root (never
// in the download directory), with two locks in it. Every run that uses the
// package's file holds the first shared, from before it looks at the file
// until it is done with it; a clean-up deletes the file only when it gets
// that lock alone, without waiting, and so never takes a file from a live
// run. The second is held by the one run that downloads the package, while
// the others wait for it and then use what it fetched, or take over the
// partial file of a run that was killed. Killed holders let go with their
// process; the last holder to let go removes the lock file.
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/owned.h"
#include "platform/shared_lock.h"
#include "src/errors.h"
#include "src/temp.h"

namespace vizadi::dist {

class CacheLock {
 public:
  // Holds the package in use; waits while another run deletes its file.
  static Result<CacheLock> claim(const temp::Cfg& cfg, std::string_view hash);
  // Holds the package's download; waits while another run downloads it.
  static Result<CacheLock> fetching(const temp::Cfg& cfg, std::string_view hash);
  // Holds the package for deleting its file, unless a live run uses it:
  // none then. Never waits.
  static Result<std::optional<CacheLock>> unclaimed(const temp::Cfg& cfg, std::string_view hash);
  // Removes the lock files that killed runs left and nobody holds now.
  static void remove_stale(const temp::Cfg& cfg);

  CacheLock(CacheLock&&) noexcept = default;
  CacheLock& operator=(CacheLock&& other) noexcept { return base::move_assign(*this, std::move(other)); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  ~CacheLock();

 private:
  CacheLock(platform::SharedLockFile file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}

  platform::SharedLockFile file_;
  base::Owned<std::filesystem::path> path_;  // empty once moved from
};

}  // namespace vizadi::dist
