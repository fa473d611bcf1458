#pragma once
// A request to run one tool of one toolchain, turned into a command ready to
// start: which executable it is, and the environment every tool process
// gets. Nothing is started here: the proxy execs the command, `run` spawns
// it and waits. Tool names are operating-system text, not necessarily UTF-8.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/process.h"
#include "src/errors.h"
#include "src/toolchain/config.h"
#include "src/toolchain/toolchain.h"

namespace vizadi {

// The tool's file in <toolchain>/bin when it is there; else, below a
// recursion count of PATH_SEARCH_LIMIT, the bare file name, searched for on
// the tool's PATH when it starts; else BinaryNotFound. ".exe" is added to a
// UTF-8 name that does not end in it (in any letter case).
// ToolchainNotInstalled for a toolchain that does not exist.
Result<platform::Command> create_tool_command(const Toolchain& toolchain, std::string_view tool);

// For a custom toolchain without the package manager run as "tolva" or
// "tolva.exe": the package manager of the first installed channel
// toolchain (nightly, beta, stable), through the link
// <vizadi home>/fallback/tolva.exe, with that toolchain's environment and
// VIZADI_TOOLCHAIN naming the custom one. None when that does not apply.
Result<std::optional<platform::Command>> tolva_fallback_command(Config& cfg, const Toolchain& toolchain,
                                                                std::string_view tool);

// The command for a tool of the toolchain named by text (the proxy's
// "+toolchain", `run`): a missing distributable toolchain is installed first
// when `install_if_missing`; then the fall-back, else create_tool_command.
Result<platform::Command> tool_command_for_toolchain(Config& cfg, std::string_view name, bool install_if_missing,
                                                     std::string_view tool);

// The whole tool environment: the library paths, TOLVA_HOME (left out when
// the tolva home is unknown), VELK_RECURSION_COUNT one higher,
// VIZADI_TOOLCHAIN and VIZADI_HOME.
Result<> set_tool_environment(const Toolchain& toolchain, platform::Command& command);

// LD_LIBRARY_PATH with <toolchain>/lib first, PATH with <tolva home>/bin
// (when known) and <toolchain>/bin first.
Result<> set_library_paths(const Toolchain& toolchain, platform::Command& command);

// Sets the list variable on the command to `dirs` followed by this
// process's own value, which is kept as it is. An unset or empty value adds
// nothing, not even an empty entry (which would name the current
// directory). A directory holding the list separator ":" is refused with an
// error that names it.
Result<> prepend_path_var(const char* name, std::span<const std::filesystem::path> dirs, platform::Command& command);

}  // namespace vizadi
