#include "src/dist/plan.h"

#include <optional>

#include "src/dist/manifest_lookup.h"
#include "src/dist/prefix_metadata.h"

namespace vizadi::dist {

namespace {

// The invariant-failure texts of requests the callers should never make.
namespace text {
constexpr const char* add_not_extension = "package must contain extension to add";
constexpr const char* add_and_remove = "can't both add and remove extensions";
constexpr const char* remove_not_extension = "package must contain extension to remove";
constexpr const char* remove_not_installed = "removing package that isn't installed";
constexpr const char* remove_on_fresh_install = "removing extension on fresh install?";
}  // namespace text

// Keeps first-seen order and drops repeats, with components_contain deciding what counts as the
// same component.
void push_unique(std::vector<Component>& list, const Component& component) {
  if (!components_contain(list, component)) list.push_back(component);
}

// Runs before the plan is built, so plan_update can rely on additions and removals being disjoint
// and on each removed component being installed.
void check_changes(const Changes& changes, const TargetedPackage& build,
                   const std::optional<std::vector<Component>>& installed) {
  for (const auto& c : changes.add_extensions) {
    if (!components_contain(build.extensions, c)) panic(text::add_not_extension);
    if (components_contain(changes.remove_extensions, c)) panic(text::add_and_remove);
  }
  if (installed) {
    for (const auto& c : changes.remove_extensions) {
      if (!components_contain(build.extensions, c)) panic(text::remove_not_extension);
      if (!components_contain(*installed, c)) panic(text::remove_not_installed);
    }
  } else if (!changes.remove_extensions.empty()) {
    // Without a dist config any removal is a panic. The first entry only selects the text, by
    // whether the build knows it as an extension.
    panic(components_contain(build.extensions, changes.remove_extensions.front()) ? text::remove_on_fresh_install
                                                                                  : text::remove_not_extension);
  }
}

}  // namespace

Result<UpdatePlan> plan_update(const component::InstalledComponents& components, const TargetTriple& target,
                               const Manifest& new_manifest, const Changes& changes,
                               const DistNotifyHandler& notify_handler) {
  const auto& prefix = components.prefix();
  auto config = TRY(read_dist_config(prefix));
  std::optional<std::vector<Component>> installed;
  // A missing config leaves this unset, which check_changes treats as a fresh install. A config
  // with an empty list is a different case: there a removal panics because the component isn't
  // installed.
  if (config) installed = std::move(config->components);
  const std::vector<Component> old_list = installed.value_or(std::vector<Component>{});

  const Package* velk = TRY(get_package(new_manifest, "velk"));
  const TargetedPackage* build = TRY(package_target(*velk, target));
  check_changes(changes, *build, installed);

  UpdatePlan plan;
  auto& final_list = plan.final_list;
  final_list = build->components;
  final_list.insert(final_list.end(), changes.add_extensions.begin(), changes.add_extensions.end());
  // The order of the tests matters. Removal comes first so that a removed extension cannot return
  // through a later branch, and renaming comes before the lookups because the new manifest may
  // know the component only by its new name.
  for (const auto& c : old_list) {
    if (components_contain(changes.remove_extensions, c)) continue;
    if (auto renamed = rename_component(new_manifest, c)) {
      // The build or an added extension may already have brought in the new name. The old name
      // stays out of the final list, so it ends up uninstalled.
      push_unique(final_list, *renamed);
    } else if (components_contain(final_list, c)) {
      continue;
    } else if (components_contain(build->extensions, c) || components_contain(build->components, c)) {
      // Reached for an optional extension that is installed, still offered and not yet listed;
      // this keeps it across updates.
      final_list.push_back(c);
    } else {
      // Dropped by the channel: uninstalled once, however often it is listed.
      push_unique(plan.uninstall_list, c);
      auto name = component_short_name(c, new_manifest);
      notify_handler(dist_notification::ComponentNotAvailable{name, c.target});
    }
  }

  auto installed_manifest = TRY(load_installed_manifest(prefix));
  if (installed_manifest && manifest_eq(*installed_manifest, new_manifest)) {
    // Covers removed extensions and old names of renamed components. Dropped components are
    // already listed, hence push_unique.
    for (const auto& c : old_list)
      if (!components_contain(final_list, c)) push_unique(plan.uninstall_list, c);
    for (const auto& f : final_list) {
      if (!components_contain(old_list, f)) {
        plan.install_list.push_back(f);
      } else if (components_contain(changes.add_extensions, f)) {
        auto description = component_description(f, new_manifest);
        notify_handler(dist_notification::ComponentUpToDate{description});
      }
    }
  } else {
    // Starts again from the old list, which contains the dropped components too. With old
    // components velkc, tolva and docs, and docs being removed, this uninstalls three and installs
    // two; under an equal manifest only docs would be uninstalled and nothing installed.
    plan.uninstall_list.clear();
    for (const auto& c : old_list) push_unique(plan.uninstall_list, c);
    plan.install_list = final_list;
  }
  return plan;
}

std::vector<Component> missing_required_packages(const UpdatePlan& plan, const TargetTriple& target) {
  std::vector<Component> missing;
  for (auto name : REQUIRED_PACKAGES) {
    bool present = false;
    // Compares the package name only, so a component for another target also satisfies the
    // requirement.
    for (const auto& c : plan.final_list) present = present || c.pkg == name;
    if (!present) missing.push_back(Component{std::string(name), target});
  }
  return missing;
}

Result<> check_plan(const UpdatePlan& plan, const Manifest& new_manifest, const TargetTriple& target, bool force,
                    std::string_view toolchain) {
  auto missing = missing_required_packages(plan, target);
  if (!missing.empty())
    return std::unexpected(
        Error(kind::RequestedComponentsUnavailable(std::move(missing), new_manifest, std::string(toolchain))));
  auto unavailable = unavailable_components(new_manifest, plan.install_list);
  if (!unavailable.empty() && !force)
    return std::unexpected(
        Error(kind::RequestedComponentsUnavailable(std::move(unavailable), new_manifest, std::string(toolchain))));
  return {};
}

std::string installer_component_name(const Component& component) {
  return component.target ? component.pkg + "-" + *component.target : component.pkg;
}

}  // namespace vizadi::dist
