#pragma once
// Toolchains by name: a name as a user, a settings file or an override file
// gives it is completed into the name under which the toolchain lives in
// the "toolchains" folder, and bound to the configuration root. Also the
// settings writers for the default toolchain and the default host triple.
#include <filesystem>
#include <string>
#include <string_view>

#include "src/errors.h"
#include "src/notifications.h"
#include "src/toolchain/config.h"

namespace vizadi {

// One toolchain by name, bound to the Config (which it must not outlive).
// Making one touches nothing on disk: the directory may or may not exist.
// Only toolchain_by_name makes one, so every name is checked on its way in.
class Toolchain {
 public:
  Config& cfg() const { return *cfg_; }
  // A full toolchain name when distributable, the custom name verbatim
  // otherwise; always one safe path component.
  const std::string& name() const { return name_; }
  // The toolchains folder joined with the name.
  const std::filesystem::path& path() const { return path_; }
  // Lifts the distribution code's notifications into the Config's handler;
  // hand it to every install or update of this toolchain.
  const DistNotifyHandler& dist_notify() const { return dist_notify_; }

 private:
  friend Result<Toolchain> toolchain_by_name(Config& cfg, std::string_view name, bool create_parent);
  Toolchain(Config& cfg, std::string name);

  Config* cfg_;
  std::string name_;
  std::filesystem::path path_;
  DistNotifyHandler dist_notify_;
};

// A partial toolchain name completed with the default host triple (the
// settings' "default_host_triple", else the build triple); any other name
// unchanged, as the name of a custom toolchain.
Result<std::string> resolve_toolchain_name(Config& cfg, std::string_view name);

// The toolchain of that name, resolved. A resolved name that is not one
// safe path component ("", ".", "..", separators, NUL) is InvalidToolchainName:
// it would name the toolchains folder itself or a place outside it.
// `create_parent` first makes sure the toolchains folder exists (for
// linking a custom toolchain and for channel updates).
Result<Toolchain> toolchain_by_name(Config& cfg, std::string_view name, bool create_parent);

// A toolchain of the distribution (its name is a full toolchain name),
// rather than a custom one.
bool is_distributable(const Toolchain& toolchain);

// The settings' "default_toolchain" as stored; Msg "no default toolchain
// configured" when there is none.
Result<std::string> get_default_toolchain_name(Config& cfg);
// Stores the name verbatim (callers pass a Toolchain's resolved name), then
// announces DefaultToolchainSet.
Result<> set_default_toolchain(Config& cfg, std::string_view name);
// Stores the triple verbatim, after checking that it completes "stable";
// a triple that does not leaves the settings untouched.
Result<> store_default_host(Config& cfg, std::string_view triple);

// <toolchain>/bin/<tool>.exe; the suffix is appended whatever the name
// ends in. Nothing is tested on disk.
std::filesystem::path toolchain_binary_path(const Toolchain& toolchain, std::string_view tool);

}  // namespace vizadi
