#pragma once
// The definition of the main command set: every subcommand with the action
// it runs, its arguments, help texts and parser settings. Handlers read the
// parsed values by the argument ids declared here, which the definition
// itself uses.
#include <array>
#include <string_view>

#include "src/cli/command_line/cli_parser.h"

namespace vizadi::cli {

// The ids of the main command set's arguments; those of `doc`'s topics are
// in DOC_PAGES.
namespace arg_id {
inline constexpr ArgId VERBOSE{"verbose"};
inline constexpr ArgId TOOLCHAIN{"toolchain"};
inline constexpr ArgId NO_SELF_UPDATE{"no-self-update"};
inline constexpr ArgId FORCE{"force"};
inline constexpr ArgId PATH{"path"};
inline constexpr ArgId TARGET{"target"};
inline constexpr ArgId COMPONENT{"component"};
inline constexpr ArgId INSTALLED{"installed"};
inline constexpr ArgId NONEXISTENT{"nonexistent"};
inline constexpr ArgId INSTALL{"install"};
inline constexpr ArgId COMMAND{"command"};
inline constexpr ArgId NO_PROMPT{"no-prompt"};
inline constexpr ArgId HOST_TRIPLE{"host_triple"};
inline constexpr ArgId SHELL{"shell"};
}  // namespace arg_id

// The help of every toolchain argument.
inline constexpr std::string_view TOOLCHAIN_NAME_HELP =
    "Toolchain name, such as 'stable', 'nightly', or '1.8.0'. For more information see `vizadi help toolchain`";

// One documentation topic: a flag of `doc`, its help, and the page it opens
// (the flag followed by "/index.html").
struct DocPage {
  ArgId flag;
  std::string_view description;
  std::string_view page;
};

// The topics in the order of `doc`'s flags; `doc` allows at most one.
extern const std::array<DocPage, 15> DOC_PAGES;

// A newly built definition; every call yields the same one.
Command build_vizadi_cli();

}  // namespace vizadi::cli
