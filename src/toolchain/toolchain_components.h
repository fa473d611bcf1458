#pragma once
// The components of one installed distributable toolchain: which it has and
// can have, and adding or removing one extension. Everything is worked out
// from what the toolchain directory holds (its installed channel manifest
// and dist config); no new manifest is fetched. Changes go through the
// manifestation, under the toolchain's prefix lock.
#include <string>
#include <string_view>
#include <vector>

#include "src/dist/manifest.h"
#include "src/errors.h"
#include "src/toolchain/toolchain.h"

namespace vizadi {

// The standard library's package: its components are a toolchain's targets.
inline constexpr std::string_view STD_PACKAGE = "velk-std";

// One row of a toolchain's component list.
struct ComponentRow {
  dist::Component component;  // as the manifest lists it
  std::string name;           // dist::component_name: the former name when renamed, "-" and the target
  bool required;              // a component of the "velk" build, not an extension
  bool installed;             // listed by the dist config
  bool available;             // its package's build for its own target can be downloaded
};

// The "velk" build's components, then its extensions, sorted stably by
// package name, target-less before targeted, then by target (byte order).
// Every operation fails with ToolchainNotInstalled for a missing toolchain,
// and with ComponentsUnsupported for a custom one (caused by the name's
// parse error) or one without an installed manifest.
Result<std::vector<ComponentRow>> component_rows(const Toolchain& toolchain);

// Adds an extension of the "velk" build: the component under its new name
// when the manifest renamed its package; when the build has no such
// component, the target-less one of the same package stands for it. A
// required component is already there: that is said on standard error and
// nothing changes. UnknownComponent for anything else.
Result<> toolchain_add_component(const Toolchain& toolchain, dist::Component component);

// Removes an installed extension (renamed, and with the target-less
// fall-back, as adding); RemovingRequiredComponent for a component of the
// "velk" build, UnknownComponent for one the dist config does not list.
Result<> toolchain_remove_component(const Toolchain& toolchain, dist::Component component);

}  // namespace vizadi
