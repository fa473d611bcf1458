#pragma once
// The main command set: the command line, the configuration root, the
// metadata check, then the subcommand's handler.
#include <string>
#include <string_view>
#include <utility>

#include "src/cli/command_line/cli_parser.h"
#include "src/cli/cli_errors.h"
#include "src/cli/handlers/handler.h"

namespace vizadi::cli {

CliResult<> run_vizadi_mode();

// One entry of the table from command path to handler.
struct Route {
  enum class Kind {
    Plain,
    // Shows a listing: a reader that leaves early is no failure.
    Listing,
    // self upgrade-data: runs instead of the metadata check.
    BeforeMetadataCheck,
  };
  // The defined names from the top down ("toolchain list", "show").
  std::string_view path;
  Handler handler;
  Kind kind = Kind::Plain;
};

// The command path of a parse and the matches of its innermost command.
std::pair<std::string, const Matches*> command_path(const Matches& matches);
// The table's entry for a command path; a path it lacks cannot come from
// the parser and is an invariant failure.
const Route& route_for(std::string_view path);

}  // namespace vizadi::cli
