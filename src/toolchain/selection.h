#pragma once
// Which toolchain applies in a directory: VIZADI_TOOLCHAIN; else, from the
// directory upward, a directory override of the settings or a
// "velk-toolchain" file (the override first within one directory); else the
// settings' default. A missing distributable override toolchain is
// installed on the spot; a missing custom one is an error naming the
// override's source.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "src/errors.h"
#include "src/toolchain/config.h"
#include "src/toolchain/toolchain.h"

namespace vizadi {

// Why a toolchain other than the default applies.
namespace override_origin {
struct EnvironmentOverride {};
struct DirectoryOverride {
  std::filesystem::path directory;  // whose settings override matched
};
struct ToolchainFile {
  std::filesystem::path file;  // the "velk-toolchain" file that named it
};
}  // namespace override_origin

using OverrideOrigin = std::variant<override_origin::EnvironmentOverride, override_origin::DirectoryOverride,
                                    override_origin::ToolchainFile>;

// "environment override by VIZADI_TOOLCHAIN", "directory override for
// '<dir>'", "overridden by '<file>'".
std::string display_override_reason(const OverrideOrigin& origin);

struct OverrideToolchain {
  Toolchain toolchain;
  OverrideOrigin origin;
};

struct SelectedToolchain {
  Toolchain toolchain;
  std::optional<OverrideOrigin> origin;  // none for the default toolchain
};

// The override that applies in `dir`, its toolchain installed when it is
// missing and distributable.
Result<std::optional<OverrideToolchain>> find_override_toolchain(Config& cfg, const std::filesystem::path& dir);
// The override, else the default (find_default_toolchain).
Result<std::optional<SelectedToolchain>> select_toolchain_for_dir(Config& cfg, const std::filesystem::path& dir);
// The same; Msg "no default toolchain configured" when neither applies.
Result<SelectedToolchain> require_toolchain_for_dir(Config& cfg, const std::filesystem::path& dir);

}  // namespace vizadi
