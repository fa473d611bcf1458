#pragma once
// The definition of the installer's command line (vizadi-init), and the ids
// that the installer reads its arguments by. The parser knows no defaults
// here: the installer applies them after parsing.
#include "src/cli/command_line/cli_parser.h"

namespace vizadi::cli {

namespace installer_arg_id {
inline constexpr ArgId VERBOSE{"verbose"};
inline constexpr ArgId NO_PROMPT{"no-prompt"};
inline constexpr ArgId DEFAULT_HOST{"default-host"};
inline constexpr ArgId DEFAULT_TOOLCHAIN{"default-toolchain"};
inline constexpr ArgId NO_MODIFY_PATH{"no-modify-path"};
}  // namespace installer_arg_id

Command build_installer_cli();

}  // namespace vizadi::cli
