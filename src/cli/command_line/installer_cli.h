#pragma once
// The definition of the installer's command line (vizadi-init). The parser
// knows no defaults here: the installer applies them after parsing.
#include "src/cli/command_line/cli_parser.h"

namespace vizadi::cli {

Command build_installer_cli();

}  // namespace vizadi::cli
