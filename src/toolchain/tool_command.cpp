#include "src/toolchain/tool_command.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/env.h"
#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "platform/path_list.h"
#include "src/dist/names.h"
#include "src/toolchain/install.h"
#include "src/toolchain/recursion.h"
#include "src/utils/raw.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using utils::raw::labelled;

// The channels whose package manager a custom toolchain borrows, in this order.
constexpr std::array<std::string_view, 3> FALLBACK_CHANNELS = {dist::NIGHTLY_CHANNEL, dist::BETA_CHANNEL,
                                                               dist::STABLE_CHANNEL};

// The tool's file name: ".exe" added unless a UTF-8 name ends in it. No
// letter beyond ASCII lower-cases to any of ".exe", so ignoring ASCII case
// is the same as comparing the fully lower-cased name.
std::string executable_name(std::string_view tool) {
  std::string name(tool);
  if (!utils::is_valid_utf8(tool)) return name;
  constexpr std::string_view suffix = platform::EXE_SUFFIX;
  if (tool.size() < suffix.size() || base::ascii_lower(tool.substr(tool.size() - suffix.size())) != suffix)
    name += suffix;
  return name;
}

constexpr std::string_view TOLVA = "tolva";

// The package manager's name, with or without the executable suffix.
bool names_tolva(std::string_view tool) {
  return tool.starts_with(TOLVA) && (tool.size() == TOLVA.size() || tool.substr(TOLVA.size()) == platform::EXE_SUFFIX);
}

bool is_default_toolchain(const Toolchain& toolchain) {
  auto name = get_default_toolchain_name(toolchain.cfg());
  return name && *name == toolchain.name();
}

// The library paths with a tolva home found (or not) by the caller.
Result<> set_library_paths_with(const Toolchain& toolchain, const Result<fs::path>& tolva_home,
                                platform::Command& command) {
  const std::array lib = {toolchain.path() / "lib"};
  TRY(prepend_path_var("LD_LIBRARY_PATH", lib, command));
  std::vector<fs::path> bins;
  if (tolva_home) bins.push_back(*tolva_home / "bin");
  bins.push_back(toolchain.path() / "bin");
  return prepend_path_var("PATH", bins, command);
}

}  // namespace

Result<platform::Command> create_tool_command(const Toolchain& toolchain, std::string_view tool) {
  if (!TRY(toolchain_ready(toolchain))) return std::unexpected(Error(kind::ToolchainNotInstalled{toolchain.name()}));
  std::string exe = executable_name(tool);
  fs::path program = toolchain.path() / "bin" / exe;
  if (!utils::raw::is_file(program)) {
    // The tool's PATH begins with the proxy's own links, so a search that
    // finds one comes back here one count higher.
    if (recursion_count() >= PATH_SEARCH_LIMIT)
      return std::unexpected(
          Error(kind::BinaryNotFound{os_text(exe), toolchain.name(), is_default_toolchain(toolchain)}));
    program = std::move(exe);
  }
  platform::Command command(std::move(program));
  TRY(set_tool_environment(toolchain, command));
  return command;
}

Result<std::optional<platform::Command>> tolva_fallback_command(Config& cfg, const Toolchain& toolchain,
                                                                std::string_view tool) {
  // The name test first: it is the cheap one, and the proxy asks every time.
  if (!names_tolva(tool)) return std::nullopt;
  if (is_distributable(toolchain)) return std::nullopt;
  const fs::path bin = toolchain.path() / "bin";
  const std::string file = executable_name(TOLVA);
  if (utils::path_exists(bin / TOLVA) || utils::path_exists(bin / file)) return std::nullopt;

  std::optional<Toolchain> fallback;
  for (std::string_view channel : FALLBACK_CHANNELS) {
    auto candidate = TRY(toolchain_by_name(cfg, channel, false));
    if (toolchain_exists(candidate)) {
      fallback = std::move(candidate);
      break;
    }
  }
  if (!fallback) return std::nullopt;
  if (!TRY(toolchain_ready(*fallback))) return std::unexpected(Error(kind::ToolchainNotInstalled{fallback->name()}));
  if (!toolchain_exists(toolchain)) return std::unexpected(Error(kind::ToolchainNotInstalled{toolchain.name()}));

  const fs::path source = fallback->path() / "bin" / file;
  const fs::path folder = cfg.vizadi_home / "fallback";
  const fs::path target = folder / file;
  TRY(labelled(platform::create_dir_all(folder),
               [] { return kind::Msg{"unable to create dir to hold fallback exe"}; }));
  // Made beside and renamed over the old link, so parallel runs never see
  // the target missing.
  TRY(labelled(platform::hard_link_replacing(source, target),
               [] { return kind::Msg{"unable to hard link fallback exe"}; }));

  platform::Command command(target);
  TRY(set_tool_environment(*fallback, command));
  command.set_env("VIZADI_TOOLCHAIN", toolchain.name());
  return command;
}

Result<platform::Command> tool_command_for_toolchain(Config& cfg, std::string_view name, bool install_if_missing,
                                                     std::string_view tool) {
  auto toolchain = TRY(toolchain_by_name(cfg, name, false));
  if (install_if_missing && !TRY(toolchain_ready(toolchain))) TRY(install_missing_toolchain(toolchain));
  if (auto fallback = TRY(tolva_fallback_command(cfg, toolchain, tool))) return std::move(*fallback);
  return create_tool_command(toolchain, tool);
}

Result<> set_tool_environment(const Toolchain& toolchain, platform::Command& command) {
  auto tolva_home = find_tolva_home();
  TRY(set_library_paths_with(toolchain, tolva_home, command));
  if (tolva_home) command.set_env("TOLVA_HOME", tolva_home->native());
  command.set_env(RECURSION_COUNT_VAR, std::to_string(next_recursion_count()));
  command.set_env("VIZADI_TOOLCHAIN", toolchain.name());
  command.set_env("VIZADI_HOME", toolchain.cfg().vizadi_home.native());
  return {};
}

Result<> set_library_paths(const Toolchain& toolchain, platform::Command& command) {
  return set_library_paths_with(toolchain, find_tolva_home(), command);
}

Result<> prepend_path_var(const char* name, std::span<const fs::path> dirs, platform::Command& command) {
  std::string value;
  for (const auto& dir : dirs) {
    if (dir.native().find(platform::PATH_LIST_SEPARATOR) != std::string::npos)
      return std::unexpected(
          Error(kind::Msg{fmt::format("cannot add '{}' to {}: the path holds the list separator '{}'", path_text(dir),
                                      name, platform::PATH_LIST_SEPARATOR)}));
    if (&dir != dirs.data()) value += platform::PATH_LIST_SEPARATOR;
    value += dir.native();
  }
  if (auto current = platform::get_env(name); current && !current->empty()) {
    value += platform::PATH_LIST_SEPARATOR;
    value += *current;
  }
  command.set_env(name, std::move(value));
  return {};
}

}  // namespace vizadi
