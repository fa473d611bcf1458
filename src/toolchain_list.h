#pragma once
// The installed toolchains, in the order every listing shows them: the
// release channels first, then custom names, then version-numbered
// toolchains by version.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "src/config.h"
#include "src/errors.h"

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

}  // namespace vizadi
