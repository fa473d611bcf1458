/*
 * Runs a toolchain's program, prints where a tool's binary lies, and opens or prints a
 * documentation page. The handlers differ in how they settle on a toolchain: handle_run takes the
 * one named on the command line, handle_which the one selected for the current directory, and
 * handle_doc either, through toolchain_from_arg_or_dir. After a successful wait handle_run ends
 * the process itself, while the other two return to their caller.
 */
#include "src/cli/handlers/run_handlers.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/browser.h"
#include "platform/console.h"
#include "platform/process.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/handlers/toolchain_handlers.h"
#include "src/toolchain/install.h"
#include "src/toolchain/selection.h"
#include "src/toolchain/tool_command.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DEFAULT_DOC_PAGE = "index.html";

CliError running_command(const std::string& name, std::error_code error) {
  return CliError(Error::with_cause(kind::RunningCommand{name}, base::IoError(error)));
}

}  // namespace

CliResult<> handle_run(Config& cfg, const Matches& matches) {
  const std::vector<std::string>& command_line = matches.values_of(arg_id::COMMAND);
  // Relies on the parser requiring at least one word here, as well as the toolchain name
  // dereferenced below.
  const std::string& program = command_line.front();
  auto command = CLI_TRY(tool_command_for_toolchain(cfg, *matches.value_of(arg_id::TOOLCHAIN),
                                                    matches.is_present(arg_id::INSTALL), program));
  // The first word already chose the program, so only the rest are passed on: "velkc --version"
  // adds just "--version".
  for (auto arg = command_line.begin() + 1; arg != command_line.end(); ++arg) command.arg(*arg);
  // The command shares this program's console: its standard streams, and
  // an interrupt from it, which reaches both.
  auto child = platform::spawn(command);
  if (!child) return std::unexpected(running_command(program, child.error()));
  const auto status = child->wait();
  if (!status) return std::unexpected(running_command(program, status.error()));
  // The child's exit status becomes this process's own. Nothing after this runs, and destructors
  // of locals on the stack are skipped.
  std::exit(*status);
}

CliResult<> handle_which(Config& cfg, const Matches& matches) {
  const std::string tool = *matches.value_of(arg_id::COMMAND);
  const fs::path dir = CLI_TRY(utils::get_current_dir());
  const auto selected = CLI_TRY(select_toolchain_for_dir(cfg, dir));
  if (!selected) return std::unexpected(CliError::msg("binary not found"));
  // Only the toolchain's own bin folder: no PATH search, no fall-back.
  const fs::path binary = toolchain_binary_path(selected->toolchain, tool);
  // Checked before the write, so a missing binary gives an error and no path on stdout.
  CLI_TRY(utils::assert_is_file(binary));
  CLI_TRY(platform::write_stream(platform::Stream::Stdout, binary.native() + "\n"));
  return {};
}

CliResult<> handle_doc(Config& cfg, const Matches& matches) {
  const Toolchain toolchain = CLI_TRY(toolchain_from_arg_or_dir(cfg, matches));
  std::string_view page = DEFAULT_DOC_PAGE;
  // The first flag present in table order wins; with none, the default page stays.
  for (const auto& topic : DOC_PAGES) {
    if (matches.is_present(topic.flag)) {
      page = topic.page;
      break;
    }
  }
  const fs::path path = CLI_TRY(documentation_path(toolchain, page));
  if (matches.is_present(arg_id::PATH)) {
    CLI_TRY(platform::write_stream(platform::Stream::Stdout, path.native() + "\n"));
    return {};
  }
  // The opener says nothing of why it failed: no cause to give.
  if (!platform::open_in_browser(path)) return std::unexpected(CliError::msg("no browser installed"));
  return {};
}

}  // namespace vizadi::cli
