#include "src/dist/manifest_lookup.h"

#include <fmt/format.h>

#include <algorithm>

namespace vizadi::dist {

namespace {

// The lookups' failure texts.
namespace text {
constexpr const char* package_not_found = "package not found: '{}'";
constexpr const char* no_target = "no target specified";
constexpr const char* target_not_found =
    "target '{}' not found in channel.  Perhaps check "
    "https://doc.velk-lang.org/nightly/velkc/platform-support.html for available targets";
}  // namespace text

// The component's build exists and is available; lookup failures just say no.
bool is_downloadable(const Manifest& manifest, const Component& component) {
  auto package = get_package(manifest, component.pkg);
  if (!package) return false;
  auto build = package_target(**package, component.target);
  // A build that is found but has no bins counts as not downloadable, just like a failed lookup.
  return build && (*build)->bins;
}

}  // namespace

Result<const Package*> get_package(const Manifest& manifest, const std::string& name) {
  auto found = manifest.packages.find(name);
  if (found == manifest.packages.end())
    return std::unexpected(Error(kind::Msg{fmt::format(text::package_not_found, name)}));
  return &found->second;
}

Result<const TargetedPackage*> package_target(const Package& package, const std::optional<TargetTriple>& target) {
  if (const auto* wildcard = std::get_if<Wildcard>(&package.targets)) return &wildcard->build;
  const auto& builds = std::get<Targeted>(package.targets).builds;
  if (!target) return std::unexpected(Error(kind::Msg{text::no_target}));
  auto found = builds.find(*target);
  if (found == builds.end()) return std::unexpected(Error(kind::Msg{fmt::format(text::target_not_found, *target)}));
  return &found->second;
}

std::vector<Component> unavailable_components(const Manifest& manifest, const std::vector<Component>& components) {
  std::vector<Component> unavailable;
  for (const auto& component : components) {
    if (!is_downloadable(manifest, component)) unavailable.push_back(component);
  }
  return unavailable;
}

bool components_contain(const std::vector<Component>& components, const Component& component) {
  // Compares package and target together: a component without a target does not match the same
  // package with one.
  return std::ranges::find(components, component) != components.end();
}

std::optional<Component> rename_component(const Manifest& manifest, const Component& component) {
  auto found = manifest.renames.find(component.pkg);
  if (found == manifest.renames.end()) return std::nullopt;
  // Follows a single rename; if the new name is itself renamed, that second step is not taken.
  return Component{found->second, component.target};
}

std::string component_short_name(const Component& component, const Manifest& manifest) {
  auto found = manifest.reverse_renames.find(component.pkg);
  return found == manifest.reverse_renames.end() ? component.pkg : found->second;
}

std::string component_name(const Component& component, const Manifest& manifest) {
  std::string name = component_short_name(component, manifest);
  // With "docs" renamed to "docs-new", the component "docs-new" for target "t1" gives "docs-t1",
  // and without a target just "docs".
  if (component.target) name += "-" + *component.target;
  return name;
}

}  // namespace vizadi::dist
