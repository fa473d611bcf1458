#pragma once
// Read-only lookups on a channel manifest, as the installation code plans
// and checks component changes. References point into the manifest.
#include <optional>
#include <string>
#include <vector>

#include "src/dist/manifest.h"
#include "src/errors.h"

namespace vizadi::dist {

// Fails with "package not found: '{}'".
Result<const Package*> get_package(const Manifest& manifest, const std::string& name);

// A wildcard build serves every target, an absent one too.
Result<const TargetedPackage*> package_target(const Package& package, const std::optional<TargetTriple>& target);

// The components whose package or build is missing, or whose build is not
// available, in list order.
std::vector<Component> unavailable_components(const Manifest& manifest, const std::vector<Component>& components);

bool components_contain(const std::vector<Component>& components, const Component& component);

// The component under its new package name, when the manifest renamed it.
std::optional<Component> rename_component(const Manifest& manifest, const Component& component);

// The package name, under its old name when the manifest renamed it.
std::string component_short_name(const Component& component, const Manifest& manifest);
// The short name, then "-" and the target when there is one.
std::string component_name(const Component& component, const Manifest& manifest);

}  // namespace vizadi::dist
