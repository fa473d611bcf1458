#include "src/toolchain/selection.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/overloaded.h"
#include "platform/fs.h"
#include "src/dist/component/components.h"
#include "src/dist/names.h"
#include "src/toolchain/default_toolchain.h"
#include "src/toolchain/install.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view OVERRIDE_FILE = "velk-toolchain";
// Only the first line of an override file counts, and it must end within
// this much: a huge file costs no more than a small one.
constexpr std::size_t OVERRIDE_FILE_LIMIT = 64 * 1024;
// Messages show at most this many characters of a name from such a file.
constexpr std::size_t SHOWN_NAME_CHARS = 100;
// Links followed from an override file before it counts as missing.
constexpr int MAX_LINK_HOPS = 40;

// A toolchain name and why it applies, before it is looked for.
struct Candidate {
  std::string name;
  OverrideOrigin origin;
};

// The texts of an origin: how it is shown, and the cause of
// OverrideToolchainNotInstalled when its toolchain is missing.
struct OriginTexts {
  std::string shown;
  std::string uninstalled;
};

OriginTexts origin_texts(const OverrideOrigin& origin) {
  return std::visit(
      base::overloaded{
          [](const override_origin::EnvironmentOverride&) {
            return OriginTexts{"environment override by VIZADI_TOOLCHAIN",
                               "the VIZADI_TOOLCHAIN environment variable specifies an uninstalled toolchain"};
          },
          [](const override_origin::DirectoryOverride& o) {
            const std::string dir = path_text(o.directory);
            return OriginTexts{fmt::format("directory override for '{}'", dir),
                               fmt::format("the directory override for '{}' specifies an uninstalled toolchain", dir)};
          },
          [](const override_origin::ToolchainFile& o) {
            const std::string file = path_text(o.file);
            return OriginTexts{fmt::format("overridden by '{}'", file),
                               fmt::format("the toolchain file at '{}' specifies an uninstalled toolchain", file)};
          },
      },
      origin);
}

enum class Ownership { Missing, Foreign, Trusted };

// Whether the file and each link it resolves through belong to this user or
// the administrator. Another user's file in a shared folder such as /tmp, or
// their link to one of ours, must not choose what runs.
Ownership override_file_ownership(const fs::path& file) {
  fs::path at = file;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    auto own = platform::symlink_metadata(at);
    if (!own) return Ownership::Missing;
    if (!platform::owned_by_user_or_admin(*own)) return Ownership::Foreign;
    if (own->type != platform::FileType::Link) return Ownership::Trusted;
    auto target = platform::read_link(at);
    if (!target) return Ownership::Missing;
    at = target->is_absolute() ? *target : at.parent_path() / *target;
  }
  return Ownership::Missing;
}

// The first line of an override file, trimmed, and whether the file went on
// past what was read without a line feed (which makes it no name at all).
struct OverrideLine {
  std::string text;
  bool cut;
};

// The first line of an override file; none for a file that is missing,
// another user's (with a warning), not UTF-8 text, or empty. Only a regular
// file is read: a FIFO or a device that anyone can put in a shared folder
// would otherwise block or flood every proxy started below it.
std::optional<OverrideLine> override_file_line(const Config& cfg, const fs::path& file) {
  auto foreign = [&] {
    cfg.notify(notification::ForeignOverrideFile{file});
    return std::nullopt;
  };
  const Ownership ownership = override_file_ownership(file);
  if (ownership == Ownership::Missing) return std::nullopt;
  if (ownership == Ownership::Foreign) return foreign();
  auto start = utils::read_regular_file_start("toolchain file", file, OVERRIDE_FILE_LIMIT);
  if (!start) return std::nullopt;
  // The file opened is checked too, in case a name on the way changed.
  if (!platform::owned_by_user_or_admin(start->metadata)) return foreign();
  std::string_view text = start->bytes;
  if (!start->whole) {
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos) return OverrideLine{std::string(text), true};
    // What lies beyond the first line is never looked at.
    text = text.substr(0, line_end);
  }
  if (!utils::is_valid_utf8(text)) return std::nullopt;
  const auto lines = dist::component::split_lines(text);
  if (lines.empty()) return std::nullopt;
  return OverrideLine{std::string(dist::component::trim_whitespace(lines.front())), false};
}

// At most SHOWN_NAME_CHARS characters of a name, for messages.
std::string shown_name(std::string_view name) { return os_text(utils::first_chars(name, SHOWN_NAME_CHARS)); }

// An override file must name a channel, with an optional date, and no target.
Result<> check_channel_name(const OverrideLine& line, const fs::path& file) {
  const std::string& name = line.text;
  const std::string shown = shown_name(name);
  auto invalid = [&](Error cause) {
    return std::unexpected(Error::with_cause(
        kind::Msg{fmt::format("invalid channel name '{}' in '{}'", shown, path_text(file))}, std::move(cause)));
  };
  if (line.cut) return invalid(Error(kind::InvalidToolchainName{shown}));
  auto desc = dist::parse_partial_toolchain_desc(name);
  // The parser's error quotes the whole name.
  if (!desc) return invalid(Error(kind::InvalidToolchainName{shown}));
  if (desc->target.arch || desc->target.os || desc->target.env)
    return invalid(Error(kind::Msg{fmt::format("target triple in channel name '{}'", shown)}));
  return {};
}

// From `dir` upward: in each directory its settings override, then its
// override file. The settings are held for reading during the walk.
Result<std::optional<Candidate>> override_in_ancestors(Config& cfg, const fs::path& dir) {
  return cfg.settings_store.with_settings([&](const Settings& settings) -> Result<std::optional<Candidate>> {
    fs::path d = utils::canonical_path_or_self(dir, lift_utils_notification_cfg(cfg));
    for (;;) {
      // No key can match an empty table: the proxy's common case skips the lookups.
      if (!settings.overrides.empty()) {
        auto hit = settings.overrides.find(utils::path_to_override_key(d, *cfg.notify_handler));
        if (hit != settings.overrides.end()) return Candidate{hit->second, override_origin::DirectoryOverride{d}};
      }
      fs::path file = d / OVERRIDE_FILE;
      if (auto line = override_file_line(cfg, file)) {
        TRY(check_channel_name(*line, file));
        return Candidate{std::move(line->text), override_origin::ToolchainFile{std::move(file)}};
      }
      fs::path parent = d.parent_path();
      if (parent.empty() || parent == d) return std::nullopt;
      d = std::move(parent);
    }
  });
}

// The candidate's toolchain, installed when it is missing and distributable.
Result<OverrideToolchain> override_toolchain(Config& cfg, Candidate candidate) {
  auto not_installed = [&](std::optional<Error> cause) {
    kind::Msg reason{origin_texts(candidate.origin).uninstalled};
    Error reason_error = cause ? Error::with_cause(std::move(reason), std::move(*cause)) : Error(std::move(reason));
    return std::unexpected(
        Error::with_cause(kind::OverrideToolchainNotInstalled{candidate.name}, std::move(reason_error)));
  };
  auto toolchain = toolchain_by_name(cfg, candidate.name, false);
  if (!toolchain) return not_installed(std::move(toolchain).error());
  if (!TRY(toolchain_ready(*toolchain))) {
    if (!is_distributable(*toolchain)) return not_installed(std::nullopt);
    TRY(install_missing_toolchain(*toolchain));
  }
  return OverrideToolchain{std::move(*toolchain), std::move(candidate.origin)};
}

}  // namespace

std::string display_override_reason(const OverrideOrigin& origin) { return origin_texts(origin).shown; }

Result<std::optional<OverrideToolchain>> find_override_toolchain(Config& cfg, const fs::path& dir) {
  std::optional<Candidate> candidate;
  if (cfg.toolchain_override)
    candidate = Candidate{*cfg.toolchain_override, override_origin::EnvironmentOverride{}};
  else
    candidate = TRY(override_in_ancestors(cfg, dir));
  if (!candidate) return std::nullopt;
  return TRY(override_toolchain(cfg, std::move(*candidate)));
}

Result<std::optional<SelectedToolchain>> select_toolchain_for_dir(Config& cfg, const fs::path& dir) {
  if (auto found = TRY(find_override_toolchain(cfg, dir)))
    return SelectedToolchain{std::move(found->toolchain), std::move(found->origin)};
  if (auto found = TRY(find_default_toolchain(cfg))) return SelectedToolchain{std::move(*found), std::nullopt};
  return std::nullopt;
}

Result<SelectedToolchain> require_toolchain_for_dir(Config& cfg, const fs::path& dir) {
  auto selected = TRY(select_toolchain_for_dir(cfg, dir));
  if (!selected) return std::unexpected(Error(kind::Msg{"no default toolchain configured"}));
  return std::move(*selected);
}

}  // namespace vizadi
