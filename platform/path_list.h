#pragma once
// Lists of directories in the form of PATH. Stands in for the Windows rule
// for such lists (entries between ";", '"' quoting a part): here the entries
// are split at ":" alone, and an empty entry is the current directory.
#include <filesystem>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char PATH_LIST_SEPARATOR = ':';

// Every entry in order; an empty one is the empty path, which names the
// current directory when a file name is joined to it.
std::vector<std::filesystem::path> split_path_list(std::string_view list);

}  // namespace platform
