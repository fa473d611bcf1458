#include "src/cli/self_uninstall.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/env.h"
#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/random.h"
#include "src/cli/binaries.h"
#include "src/cli/installer_texts.h"
#include "src/cli/markdown.h"
#include "src/cli/prompts.h"
#include "src/cli/self_install.h"
#include "src/cli/term.h"
#include "src/cli/user_path.h"
#include "src/config.h"
#include "src/proxy_tools.h"
#include "src/utils/trees.h"
#include "src/utils/utils.h"
#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTolvaHomeLabel = "tolva_home";

// The path with its links resolved; one that does not exist as written,
// without "." and "..".
fs::path resolved(const fs::path& path) {
  if (auto canonical = platform::canonical(path)) return *canonical;
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// Why removing `home` would take the user's own files with it, if it would.
std::optional<std::string_view> harm_of_removing(const fs::path& home) {
  const fs::path target = resolved(home);
  std::vector<fs::path> user_homes;
  for (const auto& user : {utils::user_home_dir(), platform::profile_dir()})
    if (user && !user->empty()) user_homes.push_back(resolved(*user));
  if (std::ranges::find(user_homes, target) != user_homes.end()) return "is the user's home directory";
  if (!target.has_relative_path()) return "is the root of a file system";
  for (const fs::path& user : user_homes)
    if (std::ranges::mismatch(target, user).in1 == target.end()) return "holds the user's home directory";
  return std::nullopt;
}

// A mistyped VIZADI_HOME or TOLVA_HOME must not cost the user their files.
CliResult<> refuse_harmful_removal(std::string_view role, std::string_view variable, const fs::path& home) {
  const auto harm = harm_of_removing(home);
  if (!harm) return {};
  return std::unexpected(CliError::msg(fmt::format(
      "refusing to uninstall: the {} '{}' {} (check {}); nothing was removed", role, path_text(home), *harm,
      variable)));
}

CliResult<std::vector<platform::DirEntry>> list_dir(const fs::path& dir) {
  auto entries = platform::read_dir(dir);
  if (!entries)
    return std::unexpected(
        CliError::with_cause(cli_kind::Msg{"failure reading directory"}, download::IoError(entries.error())));
  return std::move(*entries);
}

CliResult<> remove_entry(const platform::DirEntry& entry) {
  if (entry.type == platform::FileType::Directory)
    CLI_TRY(utils::remove_dir_tree(kTolvaHomeLabel, entry.path, ignore_utils_notifications()));
  else
    CLI_TRY(utils::remove_file(kTolvaHomeLabel, entry.path));
  return {};
}

// The program binary and the tool files, which the cleanup copy removes.
bool kept_in_bin(std::string_view name) {
  if (!name.ends_with(platform::EXE_SUFFIX)) return false;
  name.remove_suffix(platform::EXE_SUFFIX.size());
  return name == "vizadi" || find_proxy_tool(name) != nullptr;
}

// Starts a copy of the program beside the tolva home that waits for this
// process to exit and then removes the tolva home. Here a running program
// may delete its own file, so the copy deletes itself when it is done: it
// needs no delete-on-close handle, nor a "net" process to hold one open.
CliResult<> start_cleanup_copy(const fs::path& tolva_home) {
  const auto number = platform::thread_random_u32();
  if (!number) return std::unexpected(CliError(number.error()));
  const fs::path copy =
      resolved(tolva_home).parent_path() / fmt::format("vizadi-gc-{:x}{}", *number, platform::EXE_SUFFIX);
  CLI_TRY(utils::copy_file_keep_links(program_binary_path(tolva_home), copy));
  auto child = platform::spawn(platform::Command(copy).hand_wait_channel());
  if (!child) {
    (void)platform::remove_file(copy);
    return std::unexpected(
        CliError::with_cause(cli_kind::WindowsUninstallMadness{}, download::IoError(child.error())));
  }
  child->detach();
  return {};
}

}  // namespace

CliResult<> remove_home(const char* label, const fs::path& home) {
  if (!platform::is_link(home)) {
    CLI_TRY(utils::remove_dir_tree(label, home, ignore_utils_notifications()));
    return {};
  }
  if (const fs::path target = resolved(home); platform::metadata(target))
    CLI_TRY(utils::remove_dir_tree(label, target, ignore_utils_notifications()));
  CLI_TRY(utils::remove_file(label, home));
  return {};
}

CliResult<> uninstall_vizadi(bool no_prompt) {
  const fs::path tolva_home = CLI_TRY(find_tolva_home());
  if (!utils::path_exists(program_binary_path(tolva_home)))
    return std::unexpected(CliError(cli_kind::NotSelfInstalled{tolva_home}));
  const fs::path vizadi_home = CLI_TRY(find_vizadi_home());
  CLI_TRY(refuse_harmful_removal("vizadi home", "VIZADI_HOME", vizadi_home));
  CLI_TRY(refuse_harmful_removal("tolva home", "TOLVA_HOME", tolva_home));

  if (!no_prompt) {
    (void)platform::write_stream(Stream::Stdout, "\n");
    const std::string home_text = CLI_TRY(display_tolva_home());
    auto out = ConsoleTerminal::stdout();
    render_markdown(out, uninstall_text(home_text));
    if (!CLI_TRY(ask_yes_no("\nContinue? (y/N)", false))) {
      print_info("aborting uninstallation");
      return {};
    }
  }

  print_info("removing vizadi home");
  if (platform::symlink_metadata(vizadi_home)) CLI_TRY(remove_home("vizadi_home", vizadi_home));

  print_info("removing tolva home");
  CLI_TRY(remove_from_user_path());
  for (const auto& entry : CLI_TRY(list_dir(tolva_home)))
    if (entry.name.native() != "bin") CLI_TRY(remove_entry(entry));
  for (const auto& entry : CLI_TRY(list_dir(bin_folder(tolva_home)))) {
    const std::string& name = entry.name.native();
    if (utils::is_valid_utf8(name) && !kept_in_bin(name)) CLI_TRY(remove_entry(entry));
  }

  print_info("removing vizadi binaries");
  CLI_TRY(start_cleanup_copy(tolva_home));
  print_info("vizadi is uninstalled");
  std::exit(0);
}

}  // namespace vizadi::cli
