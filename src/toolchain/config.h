#pragma once
// The configuration root: built once per command from the environment,
// it fixes the vizadi home and its folders, the settings file, the
// distribution server, the toolchain the environment forces and the signing
// key, and it owns the shared notification handler. Toolchains and the
// notification adapters below borrow it; it never moves once built.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/errors.h"
#include "src/notifications.h"
#include "src/settings.h"
#include "src/temp.h"

namespace vizadi {

// The signing key: the built-in one, or the whole text of the file that
// VIZADI_GPG_KEY names.
class PublicKey {
 public:
  static PublicKey builtin() { return PublicKey(); }
  static PublicKey from_file_text(std::string text) { return PublicKey(std::move(text)); }

  bool is_builtin() const { return !owned_.has_value(); }
  std::string_view text() const;

 private:
  PublicKey() = default;
  explicit PublicKey(std::string text) : owned_(std::move(text)) {}

  std::optional<std::string> owned_;
};

struct Config {
  std::filesystem::path vizadi_home;
  SettingsFile settings_store;
  std::filesystem::path toolchains_folder;     // "toolchains": one folder or junction per toolchain
  std::filesystem::path update_hashes_folder;  // "update-hashes"
  std::filesystem::path downloads_folder;      // "downloads": the package download cache
  temp::Cfg temp_files;                        // rooted at "tmp"
  PublicKey public_key;
  std::optional<std::string> toolchain_override;  // VIZADI_TOOLCHAIN, verbatim
  std::string dist_root;                          // dist_server + "/dist"
  std::string dist_server;
  SharedNotifyHandler notify_handler;

  void notify(const Notification& n) const { (*notify_handler)(n); }
};

// Builds the configuration root with the handler (the front ends go
// through config_from_env, which makes the handler). Creates the vizadi
// home when missing and loads the settings, creating "settings.toml" when
// missing; a settings file that does not let "stable" resolve fails with
// "Unable parse configuration: " and that failure's message, without cause.
Result<std::unique_ptr<Config>> build_config(SharedNotifyHandler handler);

// VIZADI_HOME, even empty, against the current directory; else ".vizadi" in
// the user's home.
Result<std::filesystem::path> find_vizadi_home();
// TOLVA_HOME, when it is not blank, against the current directory; else
// ".tolva" in the user's home. Neither created nor tested.
Result<std::filesystem::path> find_tolva_home();

// NotADirectory unless the home is a directory; NeedMetadataUpgrade unless
// the settings' version is the current one. Announces the version read.
Result<> verify_metadata_version(Config& cfg);

// Adapters that forward to the configuration's handler; they borrow the
// Config, which must outlive them.
UtilsNotifyHandler lift_utils_notification_cfg(const Config& cfg);
DistNotifyHandler lift_dist_notification_cfg(const Config& cfg);

}  // namespace vizadi
