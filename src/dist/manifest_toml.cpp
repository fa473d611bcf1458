#include "src/dist/manifest_toml.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "src/dist/manifest_lookup.h"

namespace vizadi::dist {

namespace {

constexpr const char* wildcard_key = "*";

Result<> validate_component(const Manifest& manifest, const Component& component) {
  // Keeps the lookup's error as the cause beneath one that names the component, by its old name if
  // it was renamed.
  auto missing = [&](Error cause) {
    return std::unexpected(Error::with_cause(
        kind::MissingPackageForComponent{component_short_name(component, manifest)}, std::move(cause)));
  };
  auto package = get_package(manifest, component.pkg);
  if (!package) return missing(std::move(package).error());
  // A component without a target resolves only if its package has a wildcard build. Whether the
  // build found is available is not asked here.
  auto build = package_target(**package, component.target);
  if (!build) return missing(std::move(build).error());
  return {};
}

std::optional<std::string> optional_string(TomlTable& table, std::string_view key) {
  // Whatever the getter's error, the value reads as absent, so a bad xz entry does not fail the
  // manifest.
  auto value = toml_get_string(table, key, "");
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

Result<Manifest> parse_channel_manifest(std::string_view text) {
  auto table = parse_toml(text);
  if (!table) return std::unexpected(Error(kind::Parsing{shared_parse_error(std::move(table).error())}));
  Manifest manifest = TRY(parse_manifest(std::move(*table)));
  // Has to wait for the complete model, since a component may name a package that is read after
  // it.
  TRY(validate_manifest(manifest));
  return manifest;
}

Result<Manifest> parse_manifest(TomlTable table) {
  Manifest manifest;
  manifest.manifest_version = TRY(toml_get_string(table, "manifest-version", ""));
  // Compared as text before anything else is read, so "2.0" is refused as well as "3".
  if (manifest.manifest_version != "2")
    return std::unexpected(Error(kind::UnsupportedVersion{manifest.manifest_version}));

  // Key order decides which old name a shared new name maps back to.
  for (auto& [old_name, value] : TRY(toml_get_table(table, "renames"))) {
    auto* rename = value.get<TomlTable>();
    // An entry that is not a table is passed over, while an error reading "to" from one that is
    // ends the whole parse.
    if (!rename) continue;
    std::string new_name = TRY(toml_get_string(*rename, "to", ""));
    manifest.renames.insert_or_assign(old_name, new_name);
    // If "a" and then "b" are renamed to "c", renames keeps both but "c" maps back to "b" alone.
    // new_name is moved only here, after the line above has copied it.
    manifest.reverse_renames.insert_or_assign(std::move(new_name), old_name);
  }

  manifest.date = TRY(toml_get_string(table, "date", ""));

  for (auto& [name, value] : TRY(toml_get_table(table, "pkg"))) {
    auto* package = value.get<TomlTable>();
    if (!package) continue;
    manifest.packages.insert_or_assign(name, TRY(parse_package(std::move(*package))));
  }
  return manifest;
}

Result<Package> parse_package(TomlTable table) {
  Package package;
  package.version = TRY(toml_get_string(table, "version", ""));
  TomlTable targets = TRY(toml_get_table(table, "target"));

  // A "*" entry that holds a table wins: any triples beside it are neither read nor validated.
  // Otherwise it is out of the table and the triples are read.
  auto wildcard = targets.extract(std::string(wildcard_key));
  if (wildcard) {
    if (auto* build = wildcard.mapped().get<TomlTable>()) {
      package.targets = Wildcard{TRY(parse_targeted_package(std::move(*build)))};
      return package;
    }
  }

  // If no triple holds a table, the package is still kept, with no builds, and every lookup of a
  // target in it fails.
  Targeted targeted;
  for (auto& [triple, value] : targets) {
    auto* build = value.get<TomlTable>();
    if (!build) continue;
    targeted.builds.insert_or_assign(triple, TRY(parse_targeted_package(std::move(*build))));
  }
  package.targets = std::move(targeted);
  return package;
}

Result<TargetedPackage> parse_targeted_package(TomlTable table) {
  // Both arrays come first, so their types are checked even when the build
  // is not available.
  TomlArray components = TRY(toml_get_array(table, "components"));
  TomlArray extensions = TRY(toml_get_array(table, "extensions"));
  TargetedPackage build;
  // An unavailable build returns with both lists empty, so the components it names are never
  // parsed or validated, and its url and hash are not asked for.
  if (!TRY(toml_get_bool(table, "available", ""))) return build;

  PackageBins bins;
  bins.url = TRY(toml_get_string(table, "url", ""));
  bins.hash = TRY(toml_get_string(table, "hash", ""));
  bins.xz_url = optional_string(table, "xz_url");
  bins.xz_hash = optional_string(table, "xz_hash");
  build.bins = std::move(bins);
  build.components = TRY(parse_component_list(std::move(components), "components."));
  build.extensions = TRY(parse_component_list(std::move(extensions), "extensions."));
  return build;
}

Result<std::vector<Component>> parse_component_list(TomlArray array, std::string_view prefix) {
  std::vector<Component> components;
  for (std::size_t index = 0; index < array.size(); ++index) {
    auto* table = array[index].get<TomlTable>();
    if (!table) continue;
    // The index counts skipped elements too, so the path gives the position in the source array:
    // the third element under "components." is read as "components.[2]".
    components.push_back(TRY(component_from_toml(std::move(*table), fmt::format("{}[{}]", prefix, index))));
  }
  return components;
}

Result<Component> component_from_toml(TomlTable table, std::string_view path) {
  Component component;
  component.pkg = TRY(toml_get_string(table, "pkg", path));
  std::string target = TRY(toml_get_string(table, "target", path));
  // The model marks "every target" by leaving the target empty; storing "*" would make lookups
  // search for a triple of that name.
  if (target != wildcard_key) component.target = std::move(target);
  return component;
}

// Names and hashes are checked where they become file names (the download
// cache, the registry, the package reader), so that one bad entry fails only
// the component that uses it.
Result<> validate_manifest(const Manifest& manifest) {
  for (const auto& [name, package] : manifest.packages) {
    if (const auto* wildcard = std::get_if<Wildcard>(&package.targets)) {
      TRY(validate_targeted_package(manifest, wildcard->build));
      continue;
    }
    for (const auto& [target, build] : std::get<Targeted>(package.targets).builds)
      TRY(validate_targeted_package(manifest, build));
  }
  for (const auto& [old_name, new_name] : manifest.renames) {
    if (!manifest.packages.contains(new_name)) return std::unexpected(Error(kind::MissingPackageForRename{new_name}));
  }
  return {};
}

Result<> validate_targeted_package(const Manifest& manifest, const TargetedPackage& build) {
  // Extensions must resolve just as components do, and the first one that does not ends the check.
  for (const auto* list : {&build.components, &build.extensions}) {
    for (const auto& component : *list) TRY(validate_component(manifest, component));
  }
  return {};
}

TomlTable component_to_toml(const Component& component) {
  TomlTable table;
  table.emplace("pkg", component.pkg);
  table.emplace("target", component.target ? *component.target : std::string(wildcard_key));
  return table;
}

TomlArray components_to_toml_array(const std::vector<Component>& components) {
  TomlArray array;
  array.reserve(components.size());
  for (const auto& component : components) array.emplace_back(component_to_toml(component));
  return array;
}

TomlTable targeted_package_to_toml(TargetedPackage build) {
  TomlTable table;
  if (!build.extensions.empty()) table.emplace("extensions", components_to_toml_array(build.extensions));
  if (!build.components.empty()) table.emplace("components", components_to_toml_array(build.components));
  // Missing bins are what marks a build unavailable; the reader stops at this flag, so no url or
  // hash is written.
  if (!build.bins) {
    table.emplace("available", false);
    return table;
  }
  // Refers to the by-value parameter, so the moves below empty this function's own copy.
  PackageBins& bins = *build.bins;
  table.emplace("hash", std::move(bins.hash));
  table.emplace("url", std::move(bins.url));
  // The xz variant is only ever used as a pair.
  if (bins.xz_hash && bins.xz_url) {
    table.emplace("xz_hash", std::move(*bins.xz_hash));
    table.emplace("xz_url", std::move(*bins.xz_url));
  }
  table.emplace("available", true);
  return table;
}

TomlTable package_to_toml(Package package) {
  TomlTable targets;
  if (auto* wildcard = std::get_if<Wildcard>(&package.targets)) {
    // The key is what parse_package looks for first, so a wildcard build reads back as one.
    targets.emplace(wildcard_key, targeted_package_to_toml(std::move(wildcard->build)));
  } else {
    for (auto& [triple, build] : std::get<Targeted>(package.targets).builds)
      targets.emplace(triple, targeted_package_to_toml(std::move(build)));
  }
  TomlTable table;
  table.emplace("version", std::move(package.version));
  table.emplace("target", std::move(targets));
  return table;
}

TomlTable manifest_to_toml(Manifest manifest) {
  TomlTable renames;
  for (auto& [old_name, new_name] : manifest.renames) renames.emplace(old_name, TomlTable{{"to", std::move(new_name)}});
  TomlTable packages;
  for (auto& [name, package] : manifest.packages) packages.emplace(name, package_to_toml(std::move(package)));

  TomlTable table;
  table.emplace("date", std::move(manifest.date));
  table.emplace("manifest-version", std::move(manifest.manifest_version));
  table.emplace("renames", std::move(renames));
  table.emplace("pkg", std::move(packages));
  return table;
}

std::string manifest_to_text(Manifest manifest) { return to_toml_string(manifest_to_toml(std::move(manifest))); }

}  // namespace vizadi::dist
