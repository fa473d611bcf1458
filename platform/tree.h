#pragma once
// Recursive directory removal. Stands in for the removal of a whole tree on
// Windows file systems: a link (symbolic link or junction) is removed as the
// link alone, never followed, at the top as anywhere below; read-only
// entries are made writable first; a root directory is refused.
#include <filesystem>
#include <system_error>

#include "platform/fs.h"

namespace platform {

// The removal's own refusals, with the texts the user sees.
enum class TreeErrc {
  RootDirectory = 1,  // "Can't delete root directory"
  NotADirectory,      // "Not a directory"
  Moved,              // "Directory moved during its removal"
};
const std::error_category& tree_category();
std::error_code make_error_code(TreeErrc e);

// Removes the directory and everything below it; when the path itself is a
// link, only the link. The first failure stops the removal. A handful of
// descriptors serve any depth; a directory moved away while it is being
// emptied stops the removal (Moved).
FsResult<> remove_tree(const std::filesystem::path& path);

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::TreeErrc> : std::true_type {};
