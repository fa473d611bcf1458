#pragma once
// The MSVC compiler that the toolchains of msvc targets need. Stands in for
// the search of Visual Studio installations (their setup configuration and
// the registry) for a compiler that builds for a target triple: here a
// compiler is usable when it is on PATH.
#include <string_view>

namespace platform {

// Whether the tool (such as "cl.exe") is found on PATH by the rule of
// search_path_list; false when PATH is unset. Any compiler found counts, whatever
// the target triple.
bool find_msvc_tool(std::string_view target_triple, std::string_view tool);

}  // namespace platform
