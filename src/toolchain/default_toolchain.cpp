/*
 * Turns the settings' default name into a toolchain; a name that fails to resolve and a missing
 * directory both end in one error kind, while a settings failure passes through unwrapped.
 */
#include "src/toolchain/default_toolchain.h"

#include <string>

#include "src/utils/utils.h"

namespace vizadi {

Result<std::optional<Toolchain>> find_default_toolchain(Config& cfg) {
  auto name =
      TRY(cfg.settings_store.with_settings([](const Settings& settings) { return settings.default_toolchain; }));
  if (!name) return std::nullopt;
  auto not_installed = [&](Error&& cause) {
    return std::unexpected(Error::with_cause(kind::ToolchainNotInstalled{*name}, std::move(cause)));
  };
  auto toolchain = toolchain_by_name(cfg, *name, false);
  if (!toolchain) return not_installed(std::move(toolchain).error());
  // Resolving the name does not prove that the directory exists, so it is tested here; unlike
  // toolchain_ready, this finishes no interrupted change.
  if (auto is_dir = utils::assert_is_directory(toolchain->path()); !is_dir)
    return not_installed(std::move(is_dir).error());
  return std::move(*toolchain);
}

}  // namespace vizadi
