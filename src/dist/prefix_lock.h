#pragma once
// The lock of one install prefix. Every change to a prefix, and the recovery
// of one that a killed process left unfinished, happens while it is held,
// so that a live transaction of another process is never taken for a dead
// one. It is the file "<key>.lock" in the temporary root, outside the prefix
// and the toolchains folder; a process that wants it while another holds it
// waits. Within one process it is shared: taking it again while it is held
// returns at once, so a caller may hold it around work that opens
// transactions of its own.
#include <filesystem>
#include <string>
#include <utility>

#include "base/owned.h"
#include "src/dist/prefix.h"
#include "src/errors.h"
#include "src/temp.h"

namespace vizadi::dist {

class PrefixLock {
 public:
  // Makes the temporary root when it is missing, then waits as long as
  // another process holds the lock.
  static Result<PrefixLock> acquire(const InstallPrefix& prefix, const temp::Cfg& temp_cfg);
  PrefixLock(PrefixLock&&) noexcept = default;
  PrefixLock& operator=(PrefixLock&& other) noexcept { return base::move_assign(*this, std::move(other)); }
  PrefixLock(const PrefixLock&) = delete;
  PrefixLock& operator=(const PrefixLock&) = delete;
  ~PrefixLock();

 private:
  explicit PrefixLock(std::filesystem::path path) : path_(std::move(path)) {}

  base::Owned<std::filesystem::path> path_;  // the lock file; empty once moved from
};

// What the prefix's entries in the temporary root are named after: the lock
// file "<key>.lock" and the transaction directory "<key>.tx". It depends on
// the prefix's path alone, so that every process finds the same.
std::string prefix_key(const InstallPrefix& prefix);
// The prefix's lock file in the temporary root.
std::filesystem::path prefix_lock_file(const InstallPrefix& prefix, const std::filesystem::path& temp_root);

}  // namespace vizadi::dist
