#pragma once
// Channel manifest TOML: the reader (text to model, then validation) and the
// writer (model to text). Readers consume the TOML they are given; writers
// consume their model argument.
#include <string>
#include <string_view>
#include <vector>

#include "src/dist/manifest.h"
#include "src/errors.h"
#include "src/toml.h"

namespace vizadi::dist {

// The one entry point for reading: parse, build the model, validate.
Result<Manifest> parse_channel_manifest(std::string_view text);

Result<Manifest> parse_manifest(TomlTable table);
Result<Package> parse_package(TomlTable table);
Result<TargetedPackage> parse_targeted_package(TomlTable table);
// Table elements are read under "<prefix>[<index>]"; other elements are skipped.
Result<std::vector<Component>> parse_component_list(TomlArray array, std::string_view prefix);
// "target" = "*" reads as no target.
Result<Component> component_from_toml(TomlTable table, std::string_view path);

// Every build's components resolve, every rename's new name is a package,
// and every name and hash that will later name a file is safe to use so.
Result<> validate_manifest(const Manifest& manifest);
Result<> validate_targeted_package(const Manifest& manifest, const TargetedPackage& build);

TomlTable component_to_toml(const Component& component);
TomlArray components_to_toml_array(const std::vector<Component>& components);
TomlTable targeted_package_to_toml(TargetedPackage build);
TomlTable package_to_toml(Package package);
TomlTable manifest_to_toml(Manifest manifest);
// Equal manifests give equal texts, whatever the order of their maps.
std::string manifest_to_text(Manifest manifest);

}  // namespace vizadi::dist
