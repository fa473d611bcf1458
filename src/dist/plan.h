#pragma once
// The update plan of one manifestation: which components to uninstall and
// install, and the prefix's component list afterwards. Planning reads the
// prefix's dist config and installed manifest once and changes nothing.
#include <string>
#include <string_view>
#include <vector>

#include "src/dist/component/components.h"
#include "src/dist/manifest.h"
#include "src/errors.h"
#include "src/notifications.h"

namespace vizadi::dist {

// Every final list holds a component of each of these packages.
inline constexpr std::string_view REQUIRED_PACKAGES[] = {"velkc", "tolva"};

// Extension changes asked for by the caller; the distribution update passes
// none, component add and remove one, checked beforehand.
struct Changes {
  std::vector<Component> add_extensions;
  std::vector<Component> remove_extensions;
};

struct UpdatePlan {
  std::vector<Component> uninstall_list;  // no component twice
  std::vector<Component> install_list;
  std::vector<Component> final_list;  // becomes the dist config's list
};

// The final list is the velk build's components, the added extensions, then
// what the prefix holds and the channel still offers (under new names when
// renamed). With the installed manifest equal to the new one only the
// difference is planned; otherwise everything is reinstalled. Sends
// ComponentNotAvailable and ComponentUpToDate. Invalid `changes` are an
// invariant failure (a panic).
Result<UpdatePlan> plan_update(const component::InstalledComponents& components, const TargetTriple& target,
                               const Manifest& new_manifest, const Changes& changes,
                               const DistNotifyHandler& notify_handler);

// The required packages that no component of the final list provides, each
// as a component for `target`.
std::vector<Component> missing_required_packages(const UpdatePlan& plan, const TargetTriple& target);

// RequestedComponentsUnavailable when the final list lacks a required
// package (forced or not), or when components to install are not offered
// (unless forced).
Result<> check_plan(const UpdatePlan& plan, const Manifest& new_manifest, const TargetTriple& target, bool force,
                    std::string_view toolchain);

// The name installers and the registry know the component by: its package,
// then "-" and its target when it has one.
std::string installer_component_name(const Component& component);

}  // namespace vizadi::dist
