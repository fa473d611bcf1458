#pragma once
// A directory that one process holds while it lives, so that others can
// tell a live process's directory from one that a dead process left. Stands
// in for a handle to the directory (CreateFileW with backup semantics and
// without delete sharing) that child processes do not inherit; it goes when
// the holder is released or killed.
#include <filesystem>
#include <optional>

#include "platform/file.h"
#include "platform/fs.h"

namespace platform {

class HeldDir {
 public:
  HeldDir(HeldDir&&) noexcept = default;
  HeldDir& operator=(HeldDir&&) noexcept = default;
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;

 private:
  friend FsResult<HeldDir> make_held_dir(const std::filesystem::path& path);
  friend FsResult<std::optional<HeldDir>> hold_unheld_dir(const std::filesystem::path& path);
  explicit HeldDir(File dir) : dir_(std::move(dir)) {}

  File dir_;
};

// Makes the directory (its parent must exist) and holds it. Fails with
// "file exists" when the name is taken, and with "resource busy" when
// another process took the new directory for a dead one's before this one
// could hold it: either way the caller picks another name.
FsResult<HeldDir> make_held_dir(const std::filesystem::path& path);
// Holds the existing directory `path` (a link is refused) unless a live
// process does: none then.
FsResult<std::optional<HeldDir>> hold_unheld_dir(const std::filesystem::path& path);

}  // namespace platform
