#include "src/cli/toolchain_handlers.h"

#include <optional>
#include <string>

#include "src/cli/term.h"
#include "src/default_toolchain.h"
#include "src/toolchain_list.h"

namespace vizadi::cli {

CliResult<> handle_default(Config&, const Matches&) { return std::unexpected(not_available_yet("default")); }

CliResult<> handle_toolchain_list(Config& cfg, const Matches&) {
  auto names = CLI_TRY(installed_toolchain_names(cfg));
  auto out = ConsoleTerminal::stdout();
  if (names.empty()) {
    CLI_TRY(out.write("no installed toolchains\n"));
    return {};
  }
  // Without a usable default the list is still shown, unmarked.
  std::optional<std::string> default_name;
  if (auto found = find_default_toolchain(cfg); found && *found) default_name = (*found)->name();
  for (const auto& name : names) CLI_TRY(out.write(name + (name == default_name ? " (default)\n" : "\n")));
  return {};
}

CliResult<> handle_toolchain_link(Config&, const Matches&) {
  return std::unexpected(not_available_yet("toolchain link"));
}

CliResult<> remove_toolchains(Config&, const Matches&) {
  return std::unexpected(not_available_yet("toolchain uninstall"));
}

}  // namespace vizadi::cli
