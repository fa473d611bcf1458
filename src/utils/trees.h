#pragma once
// Directory trees and links: removing and copying whole trees, copying a
// file with attention to links, hard links, and link tests. Failures are
// Errors of a fixed kind with the operating-system error as the cause; the
// tree operations announce themselves before they act.
#include <filesystem>

#include "src/errors.h"
#include "src/notifications.h"

namespace vizadi::utils {

// Removes the directory and everything below it. A link, at the top or
// anywhere below, is removed as a link and never followed; a root
// directory is refused.
Result<> remove_dir_tree(const char* label, const std::filesystem::path& path, const UtilsNotifyHandler& notify);
// Copies the tree into a destination that must not exist yet (its parent
// must); a failure leaves what was copied so far.
Result<> copy_dir_tree(const std::filesystem::path& src, const std::filesystem::path& dest,
                       const UtilsNotifyHandler& notify);
// Copies one file with its permission bits, replacing the destination; a
// source that is itself a link fails as symlink_file does.
Result<> copy_file_keep_links(const std::filesystem::path& src, const std::filesystem::path& dest);
// Links to files are not supported: always LinkingFile, without a cause.
Result<> symlink_file(const std::filesystem::path& src, const std::filesystem::path& dest);
// Makes `dest` a hard link to `src`, replacing an existing `dest` in one
// step; on failure the old `dest` stays and the error keeps its cause.
Result<> hardlink_or_symlink_file(const std::filesystem::path& src, const std::filesystem::path& dest);
// The path itself (not followed) is a link; false when unreadable.
bool path_is_link(const std::filesystem::path& path);

}  // namespace vizadi::utils
