#include <algorithm>

#include "platform/path_list.h"

namespace platform {

std::vector<std::filesystem::path> split_path_list(std::string_view list) {
  std::vector<std::filesystem::path> dirs;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(list.find(PATH_LIST_SEPARATOR, start), list.size());
    dirs.emplace_back(list.substr(start, end - start));
    if (end == list.size()) return dirs;
    start = end + 1;
  }
}

}  // namespace platform
