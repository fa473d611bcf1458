#pragma once
// Putting a toolchain into its directory: a distributable one is installed
// or updated from the distribution server, keeping the update hash that lets
// the next unchanged update be skipped; a custom one is made a junction to a
// directory of the user's. Also whether a toolchain exists, and where its
// documentation lies.
#include <filesystem>
#include <optional>
#include <variant>

#include "src/dist/download_cfg.h"
#include "src/dist/names.h"
#include "src/errors.h"
#include "src/toolchain/installed.h"
#include "src/toolchain/toolchain.h"

namespace vizadi {

namespace install_kind {
// The toolchain directory becomes a junction to `source`.
struct Link {
  std::filesystem::path source;
};
// Install or update from the distribution server.
struct Dist {
  dist::ToolchainDesc desc;
  std::optional<std::filesystem::path> update_hash;
  dist::DownloadCfg download_cfg;
  bool force;
};
}  // namespace install_kind

// Dist exactly for names that parse as a complete toolchain name.
using InstallKind = std::variant<install_kind::Link, install_kind::Dist>;

enum class InstallOutcome {
  Installed,  // it did not exist and was changed
  Updated,    // it existed and was changed
  Unchanged,
};

// <vizadi home>/update-hashes/<name>, the folder made when missing; none for
// a custom toolchain.
Result<std::optional<std::filesystem::path>> toolchain_update_hash_path(const Toolchain& toolchain);

// Installs or updates from the distribution server; InvalidToolchainName
// for a custom toolchain.
Result<InstallOutcome> install_toolchain_from_dist(const Toolchain& toolchain, bool force);

// For the callers that install only what is missing (an override, `run`
// with its install option): under the prefix lock the toolchain is looked
// for again, and one that another process installed meanwhile is used as it
// is (Unchanged, nothing announced); otherwise as install_toolchain_from_dist
// without force.
Result<InstallOutcome> install_missing_toolchain(const Toolchain& toolchain);

// Announces the search; an existing toolchain is used as it is (Unchanged),
// a missing one installed from the distribution server.
Result<InstallOutcome> ensure_installed_from_dist(const Toolchain& toolchain);

// The install step proper, for `toolchain link` (Link) and the two above
// (Dist), under the prefix lock. A kind that does not fit the name is an
// invariant failure. A first install that fails, or that ends with no
// toolchain, leaves no toolchain directory and fails.
Result<InstallOutcome> run_toolchain_install(const Toolchain& toolchain, InstallKind kind);

// <toolchain>/share/doc/velk/html/<relative>; NotADirectory unless the
// toolchain directory is one. The page itself is not looked for.
Result<std::filesystem::path> documentation_path(const Toolchain& toolchain, const std::filesystem::path& relative);

}  // namespace vizadi
