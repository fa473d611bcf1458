#include "platform/build_tools.h"
#include "platform/env.h"
#include "platform/process.h"

namespace platform {

bool find_msvc_tool(std::string_view, std::string_view tool) {
  const auto path = get_env("PATH");
  if (!path) return false;
  return search_path_list(tool, *path).has_value();
}

}  // namespace platform
