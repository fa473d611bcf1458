/*
 * Looks through the directories of PATH in their order and stops at the first that holds the tool
 * as an executable file.
 */
#include "platform/build_tools.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path_list.h"

namespace platform {

bool find_msvc_tool(std::string_view, std::string_view tool) {
  const auto path = get_env("PATH");
  if (!path) return false;
  for (const std::filesystem::path& dir : split_path_list(*path))
    if (is_executable_file(dir / tool)) return true;
  return false;
}

}  // namespace platform
