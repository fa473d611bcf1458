#include "src/dist/prefix_metadata.h"

#include "src/dist/manifest_toml.h"
#include "src/toml.h"
#include "src/utils/utils.h"

namespace vizadi::dist {

Result<std::optional<DistConfig>> read_dist_config(const InstallPrefix& prefix) {
  auto path = prefix.manifest_file(DIST_CONFIG_FILE);
  if (!utils::path_exists(path)) return std::nullopt;
  auto text = TRY(utils::read_file("dist config", path));
  auto table = parse_toml(text);
  if (!table) return std::unexpected(Error(kind::Parsing{shared_parse_error(std::move(table).error())}));
  DistConfig config;
  config.config_version = TRY(toml_get_string(*table, "config_version", ""));
  if (config.config_version != DIST_CONFIG_VERSION)
    return std::unexpected(Error(kind::UnsupportedVersion{config.config_version}));
  auto components = TRY(toml_get_array(*table, "components"));
  config.components = TRY(parse_component_list(std::move(components), "components."));
  return config;
}

Result<std::optional<Manifest>> load_installed_manifest(const InstallPrefix& prefix) {
  auto path = prefix.manifest_file(INSTALLED_MANIFEST_FILE);
  if (!utils::path_exists(path)) return std::nullopt;
  auto text = TRY(utils::read_file("installed manifest", path));
  return TRY(parse_channel_manifest(text));
}

std::string dist_config_to_text(const std::vector<Component>& components) {
  TomlTable table;
  table.emplace("config_version", TomlValue(DIST_CONFIG_VERSION));
  if (!components.empty()) table.emplace("components", components_to_toml_array(components));
  return to_toml_string(table);
}

namespace {

Result<> write_metadata(component::Transaction& tx, std::string_view file, const char* label, std::string_view text) {
  return component::transaction_write_file(tx, label, InstallPrefix::rel_manifest_file(file), text);
}

}  // namespace

Result<> write_installed_manifest(component::Transaction& tx, Manifest manifest) {
  return write_metadata(tx, INSTALLED_MANIFEST_FILE, "manifest", manifest_to_text(std::move(manifest)));
}

Result<> write_dist_config(component::Transaction& tx, const std::vector<Component>& components) {
  return write_metadata(tx, DIST_CONFIG_FILE, "dist config", dist_config_to_text(components));
}

}  // namespace vizadi::dist
