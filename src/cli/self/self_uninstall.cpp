#include "src/cli/self/self_uninstall.h"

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
#include "src/cli/console/markdown.h"
#include "src/cli/console/prompts.h"
#include "src/cli/console/term.h"
#include "src/cli/self/binaries.h"
#include "src/cli/self/installer_texts.h"
#include "src/cli/self/self_install.h"
#include "src/cli/self/user_path.h"
#include "src/proxy_tools.h"
#include "src/toolchain/config.h"
#include "src/utils/hash.h"
#include "src/utils/raw.h"
#include "src/utils/trees.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* TOLVA_HOME_LABEL = "tolva_home";
constexpr const char* VIZADI_HOME_LABEL = "vizadi_home";

// The path with its links resolved; one that does not exist as written,
// without "." and "..".
fs::path resolved(const fs::path& path) {
  if (auto canonical = platform::canonical(path)) return *canonical;
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The path with the links and ".." of the folders above its last component
// resolved and that component kept, so that it is found again when the
// folders it was spelled through are gone, and a home that is a link stays
// the link.
fs::path anchored(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return resolved(path);
  return resolved(path.has_parent_path() ? path.parent_path() : fs::path(".")) / name;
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
  return std::unexpected(
      CliError::msg(fmt::format("refusing to uninstall: the {} '{}' {} (check {}); nothing was removed", role,
                                path_text(home), *harm, variable)));
}

CliResult<std::vector<platform::DirEntry>> list_dir(const fs::path& dir) {
  auto entries = platform::read_dir(dir);
  if (!entries)
    return std::unexpected(
        CliError::with_cause(cli_kind::Msg{"failure reading directory"}, base::IoError(entries.error())));
  return std::move(*entries);
}

CliResult<> remove_entry(const char* label, const platform::DirEntry& entry) {
  if (entry.type == platform::FileType::Directory)
    CLI_TRY(utils::remove_dir_tree(label, entry.path, ignore_utils_notifications()));
  else
    CLI_TRY(utils::remove_file(label, entry.path));
  return {};
}

CliResult<> remove_empty_dir(const fs::path& dir) {
  CLI_TRY(utils::raw::labelled(platform::remove_dir(dir), [&] {
    return kind::RemovingDirectory{VIZADI_HOME_LABEL, dir};
  }));
  return {};
}

// The vizadi home may be a folder that holds the user's own files too (an
// empty VIZADI_HOME names the current directory): only what the program
// makes there goes.

// The package cache's files, whole or partial.
bool is_cache_file(std::string_view name) {
  if (name.ends_with(".partial")) name.remove_suffix(std::string_view(".partial").size());
  return utils::is_sha256_hex(name);
}

bool is_name_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'; }
bool all_name_chars(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_name_char); }

// Locks, transactions' folders, runs' folders and the temporaries that
// older runs left directly in "tmp".
bool is_temporary(std::string_view name) {
  for (std::string_view suffix : {".lock", ".tx", ".run"})
    if (name.ends_with(suffix) && all_name_chars(name.substr(0, name.size() - suffix.size()))) return true;
  constexpr std::size_t RANDOM_NAME = 16;
  if (name.size() <= RANDOM_NAME || !all_name_chars(name.substr(0, RANDOM_NAME))) return false;
  const std::string_view rest = name.substr(RANDOM_NAME);
  return rest.starts_with("_file") || rest == "_dir";
}

// The settings and what a write of them leaves beside them.
bool is_settings_file(std::string_view name) {
  constexpr std::string_view START = ".settings.toml.", END = ".tmp";
  return name == "settings.toml" ||
         (name.size() >= START.size() + END.size() && name.starts_with(START) && name.ends_with(END));
}

bool is_program_folder(std::string_view name) {
  return name == "toolchains" || name == "update-hashes" || name == "fallback";
}

// Removes from `dir` the entries that `ours` names, then `dir` when nothing
// else is left in it; true when it stays.
CliResult<bool> clear_folder(const fs::path& dir, bool (*ours)(std::string_view)) {
  bool kept = false;
  for (const auto& entry : CLI_TRY(list_dir(dir))) {
    if (ours(entry.name.native()))
      CLI_TRY(remove_entry(VIZADI_HOME_LABEL, entry));
    else
      kept = true;
  }
  if (!kept) CLI_TRY(remove_empty_dir(dir));
  return kept;
}

// Removes what the program made in the vizadi home's folder `dir`; true
// when anything else is left there.
CliResult<bool> remove_vizadi_entries(const fs::path& dir) {
  bool kept = false;
  for (const auto& entry : CLI_TRY(list_dir(dir))) {
    const std::string& name = entry.name.native();
    const bool folder = entry.type == platform::FileType::Directory;
    if (folder && name == "downloads")
      kept |= CLI_TRY(clear_folder(entry.path, is_cache_file));
    else if (folder && name == "tmp")
      kept |= CLI_TRY(clear_folder(entry.path, is_temporary));
    // A link goes as the link alone.
    else if ((folder || entry.type == platform::FileType::Link) && is_program_folder(name))
      CLI_TRY(remove_entry(VIZADI_HOME_LABEL, entry));
    else if (!folder && is_settings_file(name))
      CLI_TRY(remove_entry(VIZADI_HOME_LABEL, entry));
    else
      kept = true;
  }
  return kept;
}

// The vizadi home, or a link to it with the folder it names, goes when
// nothing but the program's files was in it; the folder the user is in
// stays whatever it holds.
CliResult<> remove_vizadi_home(const fs::path& home, const std::optional<fs::path>& current_dir) {
  const bool link = platform::is_link(home);
  const fs::path dir = link ? resolved(home) : home;
  if (!link || platform::metadata(dir)) {
    if (CLI_TRY(remove_vizadi_entries(dir))) {
      print_info(fmt::format("kept '{}': it holds files that vizadi did not make", path_text(home)));
      return {};
    }
    if (current_dir && resolved(dir) == *current_dir) return {};
    CLI_TRY(remove_empty_dir(dir));
  }
  if (link) CLI_TRY(utils::remove_file(VIZADI_HOME_LABEL, home));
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
  // The copy finds the tolva home this run found, and starts in a folder
  // that stays: the current one may have gone with what was removed.
  platform::Command command(copy);
  command.set_env("TOLVA_HOME", tolva_home.string()).hand_wait_channel();
  (void)platform::set_current_dir(copy.parent_path());
  auto child = platform::spawn(command);
  if (!child) {
    (void)platform::remove_file(copy);
    return std::unexpected(CliError::with_cause(cli_kind::WindowsUninstallMadness{}, base::IoError(child.error())));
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
  // Whatever is needed later is taken now: what goes first may be where a
  // path was to be found from.
  const auto cwd = platform::current_dir();
  const std::optional<fs::path> current_dir = cwd ? std::optional(resolved(*cwd)) : std::nullopt;
  const fs::path absolute_tolva_home = anchored(tolva_home);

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
  if (platform::symlink_metadata(vizadi_home)) CLI_TRY(remove_vizadi_home(vizadi_home, current_dir));

  print_info("removing tolva home");
  // As PATH names it, which the installer took as it was found.
  CLI_TRY(remove_from_user_path(tolva_home));
  for (const auto& entry : CLI_TRY(list_dir(absolute_tolva_home)))
    if (entry.name.native() != "bin") CLI_TRY(remove_entry(TOLVA_HOME_LABEL, entry));
  for (const auto& entry : CLI_TRY(list_dir(bin_folder(absolute_tolva_home)))) {
    const std::string& name = entry.name.native();
    if (utils::is_valid_utf8(name) && !kept_in_bin(name)) CLI_TRY(remove_entry(TOLVA_HOME_LABEL, entry));
  }

  print_info("removing vizadi binaries");
  CLI_TRY(start_cleanup_copy(absolute_tolva_home));
  print_info("vizadi is uninstalled");
  std::exit(0);
}

}  // namespace vizadi::cli
