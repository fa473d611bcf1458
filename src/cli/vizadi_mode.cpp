#include "src/cli/vizadi_mode.h"

#include <string>
#include <vector>

#include "platform/args.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/common.h"
#include "src/cli/handlers/handler.h"
#include "src/cli/self/self_update.h"
#include "src/errors.h"

namespace vizadi::cli {
namespace {

// Copies the arguments into a vector, the form that parse is given.
std::vector<std::string> own_arguments() {
  auto args = platform::process_args();
  return {args.begin(), args.end()};
}

}  // namespace

CliResult<> run_vizadi_mode() {
  using enum Action::Kind;
  // Before the command line: a left-over updater fails even --help.
  CLI_TRY(remove_leftover_updater());
  const Command cli = build_vizadi_cli();
  auto parsed = parse(cli, own_arguments());
  if (!parsed) exit_with(parsed.error());
  const Matches& command_matches = parsed->innermost();
  // Every command of the set names its action or needs a subcommand.
  const Action* action = command_matches.action();
  if (action == nullptr) panic("a command of the main set names no action");

  // Declared after the matches, so released before them.
  auto cfg = CLI_TRY(config_from_env(parsed->is_present(arg_id::VERBOSE)));
  if (action->kind != BeforeMetadataCheck) CLI_TRY(verify_metadata_version(*cfg));
  auto result = action->handler(*cfg, command_matches);
  return action->kind == Listing ? ignore_broken_pipe(std::move(result)) : std::move(result);
}

}  // namespace vizadi::cli
