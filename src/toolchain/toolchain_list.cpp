/*
 * Lists the installed toolchains in display order and updates those that follow a release channel.
 * Ordering maps each name to a SemVer and lets compare_semver decide, so channels, versions and
 * custom names share one scale. Listing goes by directory entries alone, without looking inside
 * them.
 */
#include "src/toolchain/toolchain_list.h"

#include <algorithm>
#include <array>
#include <utility>

#include "src/dist/names.h"
#include "src/toolchain/semver.h"
#include "src/toolchain/toolchain.h"
#include "src/utils/raw.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi {
namespace {

// In the order that listings show them.
constexpr std::array<std::string_view, 3> RELEASE_CHANNELS = {dist::STABLE_CHANNEL, dist::BETA_CHANNEL,
                                                              dist::NIGHTLY_CHANNEL};

// The name as a version: a release channel or a name that is not a
// version is 0.0.0 with a pre-release of its rank and the whole name.
SemVer sort_key(std::string_view name) {
  constexpr auto& channels = RELEASE_CHANNELS;
  // The numeric rank is compared first, then the whole name by bytes: "beta-x" becomes 0.0.0 with
  // {1, "beta-x"}. Having a pre-release puts these keys below 0.0.0 itself, so channels and then
  // custom names (rank 3) come before a version such as 1.2.0.
  auto ranked = [&](std::uint64_t rank) { return SemVer{.pre = {rank, std::string(name)}}; };
  for (std::uint64_t rank = 0; rank < channels.size(); ++rank)
    if (name.starts_with(channels[rank])) return ranked(rank);
  std::string dashed(name);
  // A pre-release identifier may not hold '_', so without this "1.8.0-x86_64" would not parse and
  // would sort as a custom name.
  std::ranges::replace(dashed, '_', '-');
  if (auto version = parse_semver(dashed)) return std::move(*version);
  return ranked(channels.size());
}

// Dated toolchains, version numbers and custom names stay as they are.
bool tracks_channel(const Toolchain& toolchain) {
  auto desc = dist::parse_toolchain_name(toolchain.name());
  // The channel must match exactly here, whereas sort_key is content with a prefix.
  return desc && !desc->date && std::ranges::find(RELEASE_CHANNELS, desc->channel) != RELEASE_CHANNELS.end();
}

}  // namespace

// Weak because different names can share a key: "1.0.0-a_b" and "1.0.0-a-b" compare equal, and the
// stable sort below then keeps them in the order read.
std::weak_ordering sort_toolchain_names(std::string_view a, std::string_view b) {
  return compare_semver(sort_key(a), sort_key(b));
}

Result<std::vector<std::string>> installed_toolchain_names(const Config& cfg) {
  if (!utils::raw::is_directory(cfg.toolchains_folder)) return std::vector<std::string>{};
  auto entries = TRY(utils::read_dir_entries("toolchains", cfg.toolchains_folder));
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    // Links are kept without a look at their target; plain files are skipped.
    if (entry.type != platform::FileType::Directory && entry.type != platform::FileType::Link) continue;
    std::string name = entry.name.string();
    if (!utils::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  std::ranges::stable_sort(names, [](const auto& a, const auto& b) { return sort_toolchain_names(a, b) < 0; });
  return names;
}

std::vector<ToolchainUpdate> update_tracked_channels(Config& cfg, std::span<const std::string> names, bool force) {
  std::vector<ToolchainUpdate> updates;
  for (const auto& name : names) {
    auto toolchain = toolchain_by_name(cfg, name, true);
    // A name that cannot be resolved is passed over like an untracked one, with neither a
    // notification nor a row.
    if (!toolchain || !tracks_channel(*toolchain)) continue;
    auto outcome = install_toolchain_from_dist(*toolchain, force);
    // Must come before the move into the row. A failed update is announced and recorded, and the
    // loop goes on to the next name.
    if (!outcome) cfg.notify(notification::NonFatalError{outcome.error()});
    updates.emplace_back(name, std::move(outcome));
  }
  return updates;
}

}  // namespace vizadi
