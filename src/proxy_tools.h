#pragma once
// The toolchain tools that the program stands in for: the program runs as a
// tool's proxy when started under the tool's name, and a toolchain gets the
// tool from one of its components.
#include <array>
#include <string_view>

namespace vizadi {

struct ProxyTool {
  std::string_view name;       // without the executable suffix
  std::string_view component;  // the component that provides it
};

// Always linked to the program binary.
inline constexpr std::array<ProxyTool, 9> PROXY_TOOLS = {{
    {"velkc", "velkc"},
    {"velkdoc", "velkc"},
    {"tolva", "tolva"},
    {"velk-lldb", "lldb-extras"},
    {"velk-gdb", "gdb-extras"},
    {"ovd", "ovd"},
    {"tolva-fennic", "fennic"},
    {"fennic-driver", "fennic"},
    {"tolva-oskel", "oskel"},
}};

// Also installed on their own by the package manager: a file of one of these
// names is replaced only when it is an earlier link of the program.
inline constexpr std::array<ProxyTool, 2> GUARDED_PROXY_TOOLS = {{
    {"velkfmt", "velkfmt"},
    {"tolva-fmt", "velkfmt"},
}};

// The tool of either list with this name, or nothing.
constexpr const ProxyTool* find_proxy_tool(std::string_view name) {
  for (const auto& tool : PROXY_TOOLS)
    if (tool.name == name) return &tool;
  for (const auto& tool : GUARDED_PROXY_TOOLS)
    if (tool.name == name) return &tool;
  return nullptr;
}

}  // namespace vizadi
