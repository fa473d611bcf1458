#pragma once
// The installed toolchains, in the order every listing shows them: the
// release channels first, then custom names, then version-numbered
// toolchains by version; and the update of those that follow a release
// channel.
#include <compare>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/errors.h"
#include "src/toolchain/config.h"
#include "src/toolchain/install.h"

namespace vizadi {

// The names of the directories and links in the toolchains folder, sorted
// stably by sort_toolchain_names; entries that are plain files or whose
// names are not UTF-8 are left out. Empty when the folder is not a
// directory; ReadingDirectory ("toolchains") when it cannot be listed.
Result<std::vector<std::string>> installed_toolchain_names(const Config& cfg);

// Names starting with "stable", "beta", "nightly" (each group by byte
// order), then names that are not semantic versions (by byte order), then
// semantic versions ("_" read as "-") by precedence.
std::weak_ordering sort_toolchain_names(std::string_view a, std::string_view b);

// One toolchain's update: its name as listed, and how it went.
using ToolchainUpdate = std::pair<std::string, Result<InstallOutcome>>;

// Updates, one after the other, each listed toolchain that follows a release
// channel (undated stable, beta or nightly). A failure is announced
// (NonFatalError) when it happens and kept as that toolchain's outcome; the
// others are still updated. Names that make no toolchain and toolchains
// that follow no channel are left out.
std::vector<ToolchainUpdate> update_tracked_channels(Config& cfg, std::span<const std::string> names, bool force);

}  // namespace vizadi
