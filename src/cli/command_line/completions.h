#pragma once
// Shell completion scripts, generated from a command-line definition. Each
// script registers itself for the program and completes its subcommands,
// its flags and options, and the possible values of its arguments; where
// nothing of the definition applies it leaves the shell's file completion.
#include <string>
#include <string_view>

#include "src/cli/command_line/cli_parser.h"
#include "src/cli/completion_names.h"

namespace vizadi::cli {

// The script for `shell`, completing `program` as `command` defines it.
std::string completion_script(CompletionShell shell, std::string_view program, const Command& command);

}  // namespace vizadi::cli
