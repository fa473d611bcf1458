#include "src/cli/self/self_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ranges>
#include <string_view>
#include <utility>

#include "platform/build_tools.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/path_list.h"
#include "src/cli/common.h"
#include "src/cli/console/markdown.h"
#include "src/cli/console/prompts.h"
#include "src/cli/console/term.h"
#include "src/cli/console/update_summary.h"
#include "src/cli/self/binaries.h"
#include "src/cli/self/installer_texts.h"
#include "src/cli/self/user_path.h"
#include "src/dist/names.h"
#include "src/toolchain/default_toolchain.h"
#include "src/toolchain/install.h"
#include "src/toolchain/toolchain.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

// The files of a system-wide installation by the older installer script.
constexpr std::string_view OLD_SYSTEM_MANIFEST = "/usr/local/lib/velklib/manifest-velkc";
constexpr std::string_view OLD_SYSTEM_UNINSTALLER = "/usr/local/lib/velklib/uninstall.sh";

void say(std::string_view text) { (void)platform::write_stream(Stream::Stdout, text); }

// Component by component, where "." elements and a trailing separator name
// nothing of their own; ".." is not resolved, since a link may stand
// before it.
bool same_path(const fs::path& a, const fs::path& b) {
  auto named = [](const fs::path& element) { return !element.empty() && element != "."; };
  return std::ranges::equal(a | std::views::filter(named), b | std::views::filter(named));
}

void render(std::string_view markdown) {
  auto out = ConsoleTerminal::stdout();
  render_markdown(out, markdown);
}

CliResult<> check_old_installations() {
  if (utils::path_exists(OLD_SYSTEM_MANIFEST) && utils::path_exists(OLD_SYSTEM_UNINSTALLER)) {
    print_warning("it looks like you have an existing installation of Velk");
    print_warning("vizadi cannot be installed alongside Velk. Please uninstall first");
    print_warning(fmt::format("run `{}` as root to uninstall Velk", OLD_SYSTEM_UNINSTALLER));
    return std::unexpected(CliError::msg("cannot install while Velk is installed"));
  }
  const auto home = utils::user_home_dir();
  if (!home) return {};
  const fs::path script_dir = *home / ".vizadi";
  if (!utils::path_exists(script_dir / "vizadi-version")) return {};
  print_warning("it looks like you have existing vizadi.sh metadata");
  print_warning("vizadi cannot be installed while vizadi.sh metadata exists");
  print_warning(fmt::format("delete `{}` to remove vizadi.sh", path_text(script_dir)));
  print_warning("or, if you already have vizadi installed, you can run");
  print_warning("`vizadi self update` and `vizadi toolchain list` to upgrade");
  print_warning("your directory structure");
  return std::unexpected(CliError::msg("cannot install while vizadi.sh is installed"));
}

// The host and the toolchain ("stable" for "none") must make a complete
// toolchain name.
CliResult<> check_host_and_toolchain(const InstallOptions& options) {
  std::string_view name = options.default_toolchain;
  if (name == "none") name = dist::STABLE_CHANNEL;
  auto partial = dist::parse_partial_toolchain_desc(name);
  auto resolved = partial ? dist::resolve_partial_toolchain_desc(std::move(*partial), options.default_host_triple)
                          : Result<dist::ToolchainDesc>(std::unexpected(std::move(partial.error())));
  if (!resolved)
    return std::unexpected(CliError::msg(
        fmt::format("Pre-checks for host and toolchain failed: {}\n"
                    "If you are unsure of suitable values, the 'stable' toolchain is the default.\n"
                    "Valid host triples look something like: {}",
                    resolved.error().message(), dist::detect_host_triple().value_or(std::string(dist::BUILD_TRIPLE)))));
  if (platform::get_env_utf8("VIZADI_DEBUG"))
    print_debug("Successfully resolved installation toolchain as: " + dist::display_toolchain_desc(*resolved));
  return {};
}

// A compiler or package manager on PATH that is not of an installation of
// this program, which keeps its bin folder in a ".tolva" folder.
CliResult<> check_velk_on_path(bool no_prompt) {
  if (no_prompt || platform::get_env("VIZADI_INIT_SKIP_PATH_CHECK") == "yes") return {};
  const auto path = platform::get_env("PATH");
  if (!path) return {};
  for (const fs::path& dir : platform::split_path_list(*path)) {
    if (std::ranges::any_of(dir, [](const fs::path& part) { return part.native() == ".tolva"; })) continue;
    if (!utils::path_exists(bin_file(dir, "velkc")) && !utils::path_exists(bin_file(dir, "tolva"))) continue;
    print_error("it looks like you have an existing installation of Velk at:");
    print_error(path_text(dir));
    print_error("vizadi cannot be installed alongside Velk. Please uninstall first");
    print_error("if this is what you want, restart the installation with `-y'");
    return std::unexpected(CliError::msg("cannot install while Velk is installed"));
  }
  return {};
}

// Whether to go on: an msvc host without the compiler is only warned of
// with `no_prompt`, and asked about otherwise.
CliResult<bool> check_build_tools(bool no_prompt, const InstallOptions& options) {
  if (platform::get_env_utf8("VIZADI_INIT_SKIP_MSVC_CHECK")) return true;
  const std::string& host = options.default_host_triple;
  if (host.find("msvc") == std::string::npos || platform::find_msvc_tool(host, "cl.exe")) return true;
  if (no_prompt) {
    print_warning("installing msvc toolchain without its prerequisites");
    return true;
  }
  render(build_tools_text());
  if (CLI_TRY(ask_yes_no("\nContinue? (Y/n)", true))) return true;
  print_info("aborting installation");
  return false;
}

// The three options asked again, each kept on an empty answer.
CliResult<> customize(InstallOptions& options) {
  say("I'm going to ask you the value of each of these installation options.\n"
      "You may simply press the Enter key to leave unchanged.\n\n");
  std::string host = CLI_TRY(ask_question("Default host triple?", options.default_host_triple));
  std::string toolchain =
      CLI_TRY(ask_question("Default toolchain? (stable/beta/nightly/none)", options.default_toolchain));
  say("Modify PATH variable? (y/n)\n");
  const std::string modify = CLI_TRY(read_prompt_line());
  options.default_host_triple = std::move(host);
  options.default_toolchain = std::move(toolchain);
  if (modify == "yes" || modify == "y" || modify == "Y") options.no_modify_path = false;
  if (modify == "no" || modify == "n" || modify == "N") options.no_modify_path = true;
  return {};
}

// The welcome and the menu until the user proceeds (true) or cancels.
CliResult<bool> confirm_options(InstallOptions& options) {
  const fs::path tolva_home = CLI_TRY(find_tolva_home());
  render(welcome_text(bin_folder(tolva_home), options.no_modify_path));
  for (;;) {
    render(options_text(options.default_host_triple, options.default_toolchain, options.no_modify_path));
    say("\n"
        "1) Proceed with installation (default)\n"
        "2) Customize installation\n"
        "3) Cancel installation\n"
        ">");
    const std::string choice = CLI_TRY(read_prompt_line());
    say("\n");
    if (choice.empty() || choice == "1") return true;
    if (choice != "2") {
      print_info("aborting installation");
      return false;
    }
    CLI_TRY(customize(options));
  }
}

// ".vizadi" in the user's home unless VIZADI_HOME names another.
Result<> make_default_vizadi_home() {
  if (platform::get_env("VIZADI_HOME")) return {};
  const auto home = utils::user_home_dir();
  if (!home) return std::unexpected(Error(kind::VizadiHome{}));
  if (auto made = platform::create_dir_all(*home / ".vizadi"); !made)
    return std::unexpected(Error::with_cause(kind::Msg{"unable to create ~/.vizadi"}, base::IoError(made.error())));
  return {};
}

CliResult<> install_default_toolchain(Config& cfg, const InstallOptions& options) {
  if (options.default_toolchain == "none") {
    print_info("skipping toolchain installation");
    say("\n");
    return {};
  }
  if (CLI_TRY(find_default_toolchain(cfg))) {
    print_info("updating existing vizadi installation");
    say("\n");
    return {};
  }
  CLI_TRY(store_default_host(cfg, options.default_host_triple));
  const Toolchain toolchain = CLI_TRY(toolchain_by_name(cfg, options.default_toolchain, false));
  const InstallOutcome outcome = CLI_TRY(install_toolchain_from_dist(toolchain, false));
  CLI_TRY(set_default_toolchain(cfg, options.default_toolchain));
  say("\n");
  print_toolchain_update_summary(cfg, options.default_toolchain, outcome);
  return {};
}

// Everything that changes the machine, in order; what is done stays done
// when a later step fails. The tolva home's text for the closing words.
CliResult<std::string> install_proper(bool verbose, const InstallOptions& options) {
  CLI_TRY(install_binaries());
  if (!options.no_modify_path) CLI_TRY(add_to_user_path());
  CLI_TRY(make_default_vizadi_home());
  const auto cfg = CLI_TRY(config_from_env(verbose));
  CLI_TRY(install_default_toolchain(*cfg, options));
  return display_tolva_home();
}

CliResult<> wait_for_enter() {
  say("\nPress the Enter key to continue.\n");
  CLI_TRY(read_prompt_line());
  return {};
}

}  // namespace

CliResult<> install_vizadi(bool no_prompt, bool verbose, InstallOptions options) {
  CLI_TRY(check_old_installations());
  CLI_TRY(check_host_and_toolchain(options));
  CLI_TRY(check_velk_on_path(no_prompt));
  if (!CLI_TRY(check_build_tools(no_prompt, options))) return {};
  if (!no_prompt && !CLI_TRY(confirm_options(options))) return {};

  auto tolva_home_text = install_proper(verbose, options);
  if (!tolva_home_text) {
    print_error_report(tolva_home_text.error());
    if (!no_prompt) CLI_TRY(wait_for_enter());
    std::exit(1);
  }
  render(closing_text(*tolva_home_text, options.no_modify_path));
  if (!no_prompt) CLI_TRY(wait_for_enter());
  return {};
}

CliResult<std::string> display_tolva_home() {
  const fs::path tolva_home = CLI_TRY(find_tolva_home());
  const fs::path user_home = utils::user_home_dir().value_or(".");
  if (same_path(tolva_home, user_home / ".tolva")) return std::string("%USERPROFILE%\\.tolva");
  return path_text(tolva_home);
}

}  // namespace vizadi::cli
