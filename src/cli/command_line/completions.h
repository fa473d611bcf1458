#pragma once
// Shell completion scripts, generated from a command-line definition. Each
// script registers itself for the program and completes its subcommands,
// its flags and options, and the possible values of its arguments; where
// nothing of the definition applies it leaves the shell's file completion.
#include <array>
#include <string>
#include <string_view>

#include "src/cli/command_line/cli_parser.h"

namespace vizadi::cli {

// The shells a script can be written for, by their lower-case names.
inline constexpr std::array<std::string_view, 5> COMPLETION_SHELLS = {"zsh", "bash", "fish", "powershell", "elvish"};

// The script for `shell`, one of COMPLETION_SHELLS (any other name is an
// internal invariant failure), completing `program` as `command` defines it.
std::string completion_script(std::string_view shell, std::string_view program, const Command& command);

}  // namespace vizadi::cli
