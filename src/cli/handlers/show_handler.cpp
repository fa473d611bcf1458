/*
 * Reports the default host, the installed toolchains, the active toolchain's targets and the
 * active toolchain itself. handle_show gathers its lists before printing those sections, because
 * their sizes decide which sections and headings appear. handle_show_active_toolchain prints just
 * the active line, in the same format. Both select by the current directory, but they treat a
 * failed selection differently: the first prints it within the report, the second returns it.
 */
#include "src/cli/handlers/show_handler.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/cli/console/term.h"
#include "src/cli/console/update_summary.h"
#include "src/dist/names.h"
#include "src/toolchain/selection.h"
#include "src/toolchain/toolchain_components.h"
#include "src/toolchain/toolchain_list.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

// Styling is cosmetic: only the writes can fail the report.
CliResult<> print_section_header(ConsoleTerminal& out, std::string_view title) {
  (void)out.apply_attribute(text_attr::Bold{});
  // The underline is as long as the title in bytes, which lines up for the ASCII titles used here:
  // "active toolchain" gets 16 dashes.
  CLI_TRY(out.write(std::string(title) + "\n" + std::string(title.size(), '-') + "\n\n"));
  (void)out.reset_style();
  return {};
}

// An installed standard library: a target of the toolchain. One without a
// target cannot be shown as one and is left out.
bool is_std_component(const ComponentRow& row) {
  // The target test comes last but matters most to the caller, which dereferences the target of
  // each row accepted here.
  return row.component.pkg == STD_PACKAGE && row.installed && row.component.target;
}

// "<name> (<why it applies>)", or "<name> (default)" without an override.
std::string active_toolchain_line(const SelectedToolchain& active) {
  // The origin is empty when no override chose the toolchain.
  return fmt::format("{} ({})\n", active.toolchain.name(),
                     active.origin ? display_override_reason(*active.origin) : "default");
}

}  // namespace

CliResult<> handle_show(Config& cfg, const Matches&) {
  auto out = ConsoleTerminal::stdout();
  (void)out.apply_attribute(text_attr::Bold{});
  CLI_TRY(out.write("Default host: "));
  (void)out.reset_style();
  const std::string host = CLI_TRY(dist::effective_default_host_triple(cfg.settings_store));
  CLI_TRY(out.write(host + "\n\n"));

  const fs::path dir = CLI_TRY(utils::get_current_dir());
  const auto installed = CLI_TRY(installed_toolchain_names(cfg));
  // A failure to find it is part of the report, not the end of it.
  auto active = select_toolchain_for_dir(cfg, dir);
  std::vector<std::string> targets;
  // Two layers: the outer one is empty when selection failed, the inner one when no toolchain
  // applies. A failure to read the component rows is dropped, which leaves the targets empty and
  // their section out.
  if (active && *active) {
    if (auto rows = component_rows((*active)->toolchain))
      for (const auto& row : *rows)
        if (is_std_component(row)) targets.push_back(*row.component.target);
  }

  // A single entry would only repeat what the active section implies. With one toolchain and one
  // target no headings appear at all; with two toolchains and one target, the installed and active
  // sections get headings and the targets section is left out.
  const bool show_installed = installed.size() >= 2;
  const bool show_targets = targets.size() >= 2;
  const bool headers = show_installed || show_targets;

  if (show_installed) {
    CLI_TRY(print_section_header(out, "installed toolchains"));
    // Unlike a failed selection, a failure to read the default name ends the report here.
    const std::string default_name = CLI_TRY(get_default_toolchain_name(cfg));
    for (const auto& name : installed) CLI_TRY(out.write(name + (name == default_name ? " (default)\n" : "\n")));
    CLI_TRY(out.write("\n"));
  }
  if (show_targets) {
    CLI_TRY(print_section_header(out, "installed targets for active toolchain"));
    for (const auto& target : targets) CLI_TRY(out.write(target + "\n"));
    CLI_TRY(out.write("\n"));
  }

  if (headers) CLI_TRY(print_section_header(out, "active toolchain"));
  // Three cases, tested in this order: selection failed, nothing applies, or a toolchain was
  // found. Only the last may dereference both layers.
  if (!active) {
    CLI_TRY(out.write("(error: " + active.error().message() + ")\n"));
  } else if (!*active) {
    CLI_TRY(out.write("no active toolchain\n"));
  } else {
    CLI_TRY(out.write(active_toolchain_line(**active)));
    // The version is asked of the selected toolchain's own compiler, after its name has been
    // written.
    CLI_TRY(out.write(probe_velkc_version((*active)->toolchain) + "\n"));
  }
  if (headers) CLI_TRY(out.write("\n"));
  return {};
}

CliResult<> handle_show_active_toolchain(Config& cfg, const Matches&) {
  const fs::path dir = CLI_TRY(utils::get_current_dir());
  const auto active = CLI_TRY(select_toolchain_for_dir(cfg, dir));
  // With no active toolchain nothing is printed and the command still succeeds.
  if (active) CLI_TRY(ConsoleTerminal::stdout().write(active_toolchain_line(*active)));
  return {};
}

}  // namespace vizadi::cli
