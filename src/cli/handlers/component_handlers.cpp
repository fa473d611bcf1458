#include "src/cli/handlers/component_handlers.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/console/term.h"
#include "src/cli/handlers/toolchain_handlers.h"
#include "src/dist/names.h"
#include "src/toolchain/toolchain_components.h"
#include "src/utils/raw.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using dist::Component;
using platform::Stream;

// The override list's columns: at least this many characters each.
constexpr std::size_t KEY_COLUMN = 40;
constexpr std::size_t TOOLCHAIN_COLUMN = 20;

// One row of a target or component list: a required row bold with
// " (default)", an installed one bold with " (installed)", an available one
// plain; an unavailable one is not shown. The list is cosmetic: a failed
// write does not stop it.
void print_row(ConsoleTerminal& out, const ComponentRow& row, std::string_view label) {
  const char* suffix = row.required ? " (default)" : row.installed ? " (installed)" : nullptr;
  if (suffix) {
    (void)out.apply_attribute(text_attr::Bold{});
    (void)out.write(std::string(label) + suffix + "\n");
    (void)out.reset_style();
  } else if (row.available) {
    (void)out.write(std::string(label) + "\n");
  }
}

using ChangeComponent = Result<> (*)(const Toolchain&, Component);

// Each value in the order given, up to the first failure: those before it
// stay changed.
CliResult<> change_targets(Config& cfg, const Matches& matches, ChangeComponent change) {
  const Toolchain toolchain = CLI_TRY(toolchain_from_arg_or_dir(cfg, matches));
  for (const auto& target : matches.values_of(arg_id::TARGET))
    CLI_TRY(change(toolchain, Component{std::string(STD_PACKAGE), target}));
  return {};
}

// The --target value, else the target of a distributable toolchain's name;
// a custom toolchain's components have none.
CliResult<> change_named_components(Config& cfg, const Matches& matches, ChangeComponent change) {
  const Toolchain toolchain = CLI_TRY(toolchain_from_arg_or_dir(cfg, matches));
  std::optional<dist::TargetTriple> target = matches.value_of(arg_id::TARGET);
  if (!target)
    if (auto desc = dist::parse_toolchain_name(toolchain.name())) target = std::move(desc->target);
  for (const auto& pkg : matches.values_of(arg_id::COMPONENT)) CLI_TRY(change(toolchain, Component{pkg, target}));
  return {};
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::string pad_right(std::string text, std::size_t width) {
  const std::size_t count = utils::char_count(text);
  if (count < width) text.append(width - count, ' ');
  return text;
}

// An override applies where its key is an existing directory.
bool names_directory(const std::string& key) { return utils::raw::is_directory(fs::path(key)); }

// The key of a directory override. The selection compares canonical paths,
// so a directory that exists is keyed by its canonical path and one that
// does not (yet) by its absolute path without "." and ".." parts; a
// relative key could never match.
Result<std::string> override_key(Config& cfg, const fs::path& path) {
  fs::path absolute = path.is_absolute() ? path : TRY(utils::get_current_dir()) / path;
  if (!utils::path_exists(absolute)) {
    absolute = absolute.lexically_normal();
    // "dir/" normalises to "dir/": the key has no trailing separator.
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  }
  return utils::path_to_override_key(absolute, *cfg.notify_handler);
}

Result<> set_directory_override(Config& cfg, const fs::path& path, const std::string& toolchain) {
  const std::string key = TRY(override_key(cfg, path));
  return cfg.settings_store.edit_settings([&](Settings& settings) {
    cfg.notify(notification::OverrideToolchainSet{path, toolchain});
    settings.overrides.insert_or_assign(key, toolchain);
  });
}

// Removes the override of the path's key, and one stored under the text as
// typed (as relative keys were once stored); true when one was there.
Result<bool> remove_directory_override(Config& cfg, const fs::path& path) {
  const std::string key = TRY(override_key(cfg, path));
  return cfg.settings_store.edit_settings([&](Settings& settings) {
    const bool by_key = settings.overrides.erase(key) > 0;
    const bool as_typed = settings.overrides.erase(path_text(path)) > 0;
    return by_key || as_typed;
  });
}

// The keys whose directories are gone, in key order.
Result<std::vector<std::string>> nonexistent_override_keys(Config& cfg) {
  return cfg.settings_store.with_settings([](const Settings& settings) {
    std::vector<std::string> keys;
    for (const auto& [key, toolchain] : settings.overrides)
      if (!names_directory(key)) keys.push_back(key);
    return keys;
  });
}

// A key is a path's text; on a platform with verbatim paths ("\\?\C:\...")
// the prefix is not shown.
std::string strip_verbatim_prefix(std::string_view key) {
  constexpr std::string_view verbatim = R"(\\?\)";
  if (key.starts_with(verbatim)) key.remove_prefix(verbatim.size());
  return std::string(key);
}

}  // namespace

CliResult<> handle_target_list(Config& cfg, const Matches& matches) {
  const Toolchain toolchain = CLI_TRY(toolchain_from_arg_or_dir(cfg, matches));
  auto out = ConsoleTerminal::stdout();
  const auto rows = CLI_TRY(component_rows(toolchain));
  // A standard library without a target is not a target to list.
  for (const auto& row : rows)
    if (row.component.pkg == STD_PACKAGE && row.component.target) print_row(out, row, *row.component.target);
  return {};
}

CliResult<> handle_target_add(Config& cfg, const Matches& matches) {
  return change_targets(cfg, matches, toolchain_add_component);
}

CliResult<> handle_target_remove(Config& cfg, const Matches& matches) {
  return change_targets(cfg, matches, toolchain_remove_component);
}

CliResult<> handle_component_list(Config& cfg, const Matches& matches) {
  const Toolchain toolchain = CLI_TRY(toolchain_from_arg_or_dir(cfg, matches));
  auto out = ConsoleTerminal::stdout();
  const auto rows = CLI_TRY(component_rows(toolchain));
  const bool installed_only = matches.is_present(arg_id::INSTALLED);
  for (const auto& row : rows) {
    if (!installed_only)
      print_row(out, row, row.name);
    else if (row.installed)
      (void)out.write(row.name + "\n");
  }
  return {};
}

CliResult<> handle_component_add(Config& cfg, const Matches& matches) {
  return change_named_components(cfg, matches, toolchain_add_component);
}

CliResult<> handle_component_remove(Config& cfg, const Matches& matches) {
  return change_named_components(cfg, matches, toolchain_remove_component);
}

CliResult<> handle_override_list(Config& cfg, const Matches&) {
  const auto overrides =
      CLI_TRY(cfg.settings_store.with_settings([](const Settings& settings) { return settings.overrides; }));
  if (overrides.empty()) {
    CLI_TRY(platform::write_stream(Stream::Stdout, "no overrides\n"));
    return {};
  }
  bool any_missing = false;
  for (const auto& [key, toolchain] : overrides) {
    std::string shown = strip_verbatim_prefix(key);
    if (!names_directory(key)) {
      shown += " (not a directory)";
      any_missing = true;
    }
    CLI_TRY(platform::write_stream(Stream::Stdout, pad_right(std::move(shown), KEY_COLUMN) + "\t" +
                                                       pad_right(toolchain, TOOLCHAIN_COLUMN) + "\n"));
  }
  if (any_missing) {
    CLI_TRY(platform::write_stream(Stream::Stdout, "\n"));
    print_info("you may remove overrides for non-existent directories with\n`vizadi override unset --nonexistent`");
  }
  return {};
}

CliResult<> handle_override_set(Config& cfg, const Matches& matches) {
  const Toolchain toolchain = CLI_TRY(toolchain_by_name(cfg, *matches.value_of(arg_id::TOOLCHAIN), false));
  const auto outcome = CLI_TRY(install_if_distributable(toolchain));
  const auto path = matches.value_of(arg_id::PATH);
  const fs::path dir = path ? fs::path(*path) : CLI_TRY(utils::get_current_dir());
  CLI_TRY(set_directory_override(cfg, dir, toolchain.name()));
  return print_install_outcome(toolchain, outcome);
}

CliResult<> handle_override_unset(Config& cfg, const Matches& matches) {
  const bool nonexistent = matches.is_present(arg_id::NONEXISTENT);
  const auto path = matches.value_of(arg_id::PATH);
  std::vector<fs::path> paths;
  if (nonexistent) {
    for (auto& key : CLI_TRY(nonexistent_override_keys(cfg))) paths.emplace_back(std::move(key));
    if (paths.empty()) print_info("no nonexistent paths detected");
  } else if (path) {
    paths.emplace_back(*path);
  } else {
    paths.push_back(CLI_TRY(utils::get_current_dir()));
  }
  for (const auto& p : paths) {
    if (CLI_TRY(remove_directory_override(cfg, p))) {
      print_info(fmt::format("override toolchain for '{}' removed", path_text(p)));
      continue;
    }
    print_info(fmt::format("no override toolchain for '{}'", path_text(p)));
    if (!nonexistent && !path)
      print_info("you may use `--path <path>` option to remove override toolchain for a specific path");
  }
  return {};
}

}  // namespace vizadi::cli
