#pragma once
// The definition of the main command set: every subcommand with its
// arguments, help texts and parser settings. Handlers read the parsed
// values by the argument ids given here.
#include <array>
#include <string_view>

#include "src/cli/command_line/cli_parser.h"

namespace vizadi::cli {

// The help of every toolchain argument.
inline constexpr std::string_view TOOLCHAIN_NAME_HELP =
    "Toolchain name, such as 'stable', 'nightly', or '1.8.0'. For more information see `vizadi help toolchain`";

// One documentation topic: a flag of `doc`, its help, and the page it opens
// (the flag followed by "/index.html").
struct DocPage {
  std::string_view flag;
  std::string_view description;
  std::string_view page;
};

// The topics in the order of `doc`'s flags; `doc` allows at most one.
extern const std::array<DocPage, 15> DOC_PAGES;

// A newly built definition; every call yields the same one.
Command build_vizadi_cli();

}  // namespace vizadi::cli
