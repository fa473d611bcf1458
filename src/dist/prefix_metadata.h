#pragma once
// The metadata a manifest-driven install leaves in a prefix's "lib/velklib":
// the dist config "multivelk-config.toml" (the prefix's component list) and
// the installed manifest "multivelk-channel-manifest.toml" (the channel
// manifest last applied). A prefix filled otherwise has neither; reading
// then gives none rather than an error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/dist/component/transaction.h"
#include "src/dist/manifest.h"
#include "src/dist/prefix.h"
#include "src/errors.h"

namespace vizadi::dist {

inline constexpr std::string_view DIST_CONFIG_FILE = "multivelk-config.toml";
inline constexpr std::string_view INSTALLED_MANIFEST_FILE = "multivelk-channel-manifest.toml";
inline constexpr std::string_view DIST_CONFIG_VERSION = "1";

struct DistConfig {
  std::string config_version;         // always "1" once read
  std::vector<Component> components;  // file order

  friend bool operator==(const DistConfig&, const DistConfig&) = default;
};

Result<std::optional<DistConfig>> read_dist_config(const InstallPrefix& prefix);
Result<std::optional<Manifest>> load_installed_manifest(const InstallPrefix& prefix);

// The dist config's text for a component list; an empty list writes no
// "components" key.
std::string dist_config_to_text(const std::vector<Component>& components);

// Writing through a transaction, which backs up the previous file (or makes
// the missing directories) before the new text is written whole.
Result<> write_installed_manifest(component::Transaction& tx, Manifest manifest);
Result<> write_dist_config(component::Transaction& tx, const std::vector<Component>& components);

}  // namespace vizadi::dist
