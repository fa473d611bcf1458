#include "src/toolchain/toolchain_components.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/console.h"
#include "src/dist/component/components.h"
#include "src/dist/dist.h"
#include "src/dist/manifest_lookup.h"
#include "src/dist/manifestation.h"
#include "src/dist/names.h"
#include "src/dist/plan.h"
#include "src/dist/prefix_lock.h"
#include "src/dist/prefix_metadata.h"
#include "src/toolchain/install.h"

namespace vizadi {
namespace {

using dist::Component;

enum class Access { Read, Change };

// What every operation works from.
struct Installed {
  // For a change: held from before the manifest is read until the change
  // is made, so that no other process changes the toolchain in between.
  std::optional<dist::PrefixLock> lock;
  dist::TargetTriple target;
  std::string manifest_name;
  dist::component::InstalledComponents registry;
  dist::Manifest manifest;
};

Result<Installed> open_installed(const Toolchain& toolchain, Access access) {
  auto not_installed = [&] { return std::unexpected(Error(kind::ToolchainNotInstalled{toolchain.name()})); };
  if (!toolchain_exists(toolchain)) return not_installed();
  auto desc = dist::parse_toolchain_name(toolchain.name());
  if (!desc)
    return std::unexpected(Error::with_cause(kind::ComponentsUnsupported{toolchain.name()}, std::move(desc).error()));

  auto prefix = dist::InstallPrefix::from(toolchain.path());
  std::optional<dist::PrefixLock> lock;
  if (access == Access::Change) lock = TRY(dist::PrefixLock::acquire(prefix, toolchain.cfg().temp_files));
  // What a killed change left is finished first: it may even have been the
  // toolchain's first install.
  if (!TRY(toolchain_ready(toolchain))) return not_installed();
  auto registry = TRY(dist::component::open_installed_components(prefix));
  auto manifest = TRY(dist::load_installed_manifest(prefix));
  if (!manifest) return std::unexpected(Error(kind::ComponentsUnsupported{toolchain.name()}));
  return Installed{std::move(lock), desc->target, dist::channel_and_date(*desc), std::move(registry),
                   std::move(*manifest)};
}

// The "velk" package's build for the toolchain's target.
Result<const dist::TargetedPackage*> velk_build(const Installed& installed) {
  const dist::Package* velk = TRY(dist::get_package(installed.manifest, "velk"));
  return dist::package_target(*velk, installed.target);
}

// What a request for a component may mean, in this order: the component
// itself, then the target-less component of its package, which serves
// every target.
std::vector<Component> meanings(const Component& component) {
  std::vector<Component> list{component};
  if (component.target) list.push_back(Component{component.pkg, std::nullopt});
  return list;
}

// The component under its new name when the manifest renamed its package.
Component current_name(const dist::Manifest& manifest, Component component) {
  if (auto renamed = dist::rename_component(manifest, component)) return std::move(*renamed);
  return component;
}

Error unknown_component(const Toolchain& toolchain, const Installed& installed, const Component& component) {
  return Error(kind::UnknownComponent{toolchain.name(), component_description(component, installed.manifest)});
}

Result<> apply_change(const Toolchain& toolchain, const Installed& installed, dist::Changes changes) {
  const dist::DownloadCfg download_cfg = toolchain_download_cfg(toolchain);
  TRY(dist::apply_manifest_update(installed.registry, installed.target, installed.manifest, std::move(changes), false,
                                  download_cfg, toolchain.dist_notify(), installed.manifest_name));
  return {};
}

}  // namespace

Result<std::vector<ComponentRow>> component_rows(const Toolchain& toolchain) {
  const Installed installed = TRY(open_installed(toolchain, Access::Read));
  const auto config = TRY(dist::read_dist_config(installed.registry.prefix()));
  const dist::TargetedPackage* build = TRY(velk_build(installed));

  std::vector<ComponentRow> rows;
  auto add_rows = [&](const std::vector<Component>& list, bool required) -> Result<> {
    for (const auto& component : list) {
      // A component's own build says whether it can be had, as the
      // manifestation reads it: the standard library of another target
      // has no build for the toolchain's own.
      const dist::Package* package = TRY(dist::get_package(installed.manifest, component.pkg));
      const dist::TargetedPackage* own = TRY(dist::package_target(*package, component.target));
      rows.push_back({component, dist::component_name(component, installed.manifest), required,
                      config && dist::components_contain(config->components, component), own->bins.has_value()});
    }
    return {};
  };
  TRY(add_rows(build->components, true));
  TRY(add_rows(build->extensions, false));
  std::ranges::stable_sort(rows, [](const ComponentRow& a, const ComponentRow& b) {
    return std::tie(a.component.pkg, a.component.target) < std::tie(b.component.pkg, b.component.target);
  });
  return rows;
}

Result<> toolchain_add_component(const Toolchain& toolchain, Component component) {
  const Installed installed = TRY(open_installed(toolchain, Access::Change));
  component = current_name(installed.manifest, std::move(component));
  const dist::TargetedPackage* build = TRY(velk_build(installed));
  for (auto& meant : meanings(component)) {
    if (dist::components_contain(build->components, meant)) {
      // Not a failure, and said by this layer itself, without a prefix.
      const ErrorKind added =
          kind::AddingRequiredComponent{toolchain.name(), component_description(meant, installed.manifest)};
      (void)platform::write_stream(platform::Stream::Stderr, added.message() + "\n");
      return {};
    }
    if (dist::components_contain(build->extensions, meant))
      return apply_change(toolchain, installed, dist::Changes{{std::move(meant)}, {}});
  }
  return std::unexpected(unknown_component(toolchain, installed, component));
}

Result<> toolchain_remove_component(const Toolchain& toolchain, Component component) {
  const Installed installed = TRY(open_installed(toolchain, Access::Change));
  component = current_name(installed.manifest, std::move(component));
  const dist::TargetedPackage* build = TRY(velk_build(installed));
  auto required = [&](const Component& meant) {
    return std::unexpected(
        Error(kind::RemovingRequiredComponent{toolchain.name(), component_description(meant, installed.manifest)}));
  };
  // Refused before the dist config is read, which may not even be there.
  if (dist::components_contain(build->components, component)) return required(component);
  const auto config = TRY(dist::read_dist_config(installed.registry.prefix()));
  for (auto& meant : meanings(component)) {
    if (dist::components_contain(build->components, meant)) return required(meant);
    // A dist config edited by hand can list what the build does not offer;
    // the manifestation removes only extensions.
    if (config && dist::components_contain(config->components, meant) &&
        dist::components_contain(build->extensions, meant))
      return apply_change(toolchain, installed, dist::Changes{{}, {std::move(meant)}});
  }
  return std::unexpected(unknown_component(toolchain, installed, component));
}

}  // namespace vizadi
