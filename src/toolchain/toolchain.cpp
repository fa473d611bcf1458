/*
 * Completes a toolchain name, checks it and binds it to a configuration, and reads or writes the
 * default toolchain and host in the settings store. The path check runs on the completed name,
 * since that is what gets joined to the toolchains folder.
 */
#include "src/toolchain/toolchain.h"

#include "platform/exe_suffix.h"
#include "src/dist/names.h"
#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi {

// `name_` is declared before `path_` and so is initialised first; `path_` must read the member, as
// the parameter has been moved from by then.
Toolchain::Toolchain(Config& cfg, std::string name)
    : cfg_(&cfg),
      name_(std::move(name)),
      path_(cfg.toolchains_folder / name_),
      dist_notify_(lift_dist_notification_cfg(cfg)) {}

Result<std::string> resolve_toolchain_name(Config& cfg, std::string_view name) {
  auto partial = dist::parse_partial_toolchain_desc(name);
  if (!partial) return std::string(name);
  // Looked up only for a partial name, so a custom name resolves even when the host triple cannot
  // be had.
  auto host = TRY(dist::effective_default_host_triple(cfg.settings_store));
  auto desc = TRY(dist::resolve_partial_toolchain_desc(std::move(*partial), host));
  return dist::display_toolchain_desc(desc);
}

Result<Toolchain> toolchain_by_name(Config& cfg, std::string_view name, bool create_parent) {
  // Runs before the name is checked, so the folder can be made even when the name is then refused.
  if (create_parent)
    TRY(utils::ensure_dir_exists("toolchains", cfg.toolchains_folder, lift_utils_notification_cfg(cfg)));
  auto resolved = TRY(resolve_toolchain_name(cfg, name));
  if (!utils::raw::is_single_path_component(resolved))
    return std::unexpected(Error(kind::InvalidToolchainName{std::move(resolved)}));
  return Toolchain(cfg, std::move(resolved));
}

bool is_distributable(const Toolchain& toolchain) { return dist::parse_toolchain_name(toolchain.name()).has_value(); }

Result<std::string> get_default_toolchain_name(Config& cfg) {
  return cfg.settings_store.with_settings([](const Settings& settings) -> Result<std::string> {
    if (!settings.default_toolchain) return std::unexpected(Error(kind::Msg{"no default toolchain configured"}));
    return *settings.default_toolchain;
  });
}

Result<> set_default_toolchain(Config& cfg, std::string_view name) {
  // An edit that fails returns here, so the notification goes out only for a stored default.
  TRY(cfg.settings_store.edit_settings([&](Settings& settings) { settings.default_toolchain = std::string(name); }));
  cfg.notify(notification::DefaultToolchainSet{name});
  return {};
}

Result<> store_default_host(Config& cfg, std::string_view triple) {
  auto stable = TRY(dist::parse_partial_toolchain_desc(dist::STABLE_CHANNEL));
  // Run for its error alone; the resolved description is dropped. It has to stand before the edit,
  // which would otherwise store an unchecked triple.
  TRY(dist::resolve_partial_toolchain_desc(std::move(stable), dist::TargetTriple(triple)));
  return cfg.settings_store.edit_settings(
      [&](Settings& settings) { settings.default_host_triple = std::string(triple); });
}

std::filesystem::path toolchain_binary_path(const Toolchain& toolchain, std::string_view tool) {
  std::string file(tool);
  // Appended as text because path::replace_extension would drop whatever follows the last dot of
  // the tool's name.
  file += platform::EXE_SUFFIX;
  return toolchain.path() / "bin" / file;
}

}  // namespace vizadi
