/*
 * Turns environment variables and the home directory into the Config that the rest of the program
 * works from. build_config settles the home first, since the settings file, toolchains, hashes,
 * downloads and temporary files are all placed under it, then the signing key and the server. A
 * failure at any step is returned as an error and no Config is handed out. The metadata version is
 * not checked while building; verify_metadata_version does that on a finished Config.
 */
#include "src/toolchain/config.h"

#include <utility>

#include "platform/env.h"
#include "src/dist/component/components.h"
#include "src/dist/download_cfg.h"
#include "src/dist/names.h"
#include "src/toolchain/signing_key.h"
#include "src/toolchain/toolchain.h"
#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;

// A variable that counts only when set, valid UTF-8 and not empty.
std::optional<std::string> nonempty_text_env(const char* name) {
  auto value = platform::get_env_utf8(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// A home variable's value against the current directory: an absolute value
// stands alone, an empty one names the directory itself.
Result<fs::path> from_current_dir(const std::string& value) {
  // The current directory is fetched even for an absolute value, so failing to get it is an error
  // in that case too.
  auto cwd = TRY(utils::raw::labelled(platform::current_dir(), [] { return kind::GettingCwd{}; }));
  if (value.empty()) return cwd;
  return cwd / value;
}

std::string dist_server_from_env() {
  // This value is taken as it stands; only the root below loses its "/dist" endings. A root of
  // "host/dist/dist" gives the server "host", from which build_config makes the root "host/dist".
  if (auto server = nonempty_text_env("VIZADI_DIST_SERVER")) return std::move(*server);
  std::string root = nonempty_text_env("VIZADI_DIST_ROOT").value_or(std::string(dist::DEFAULT_DIST_SERVER) + "/dist");
  std::string_view server = root;
  while (server.ends_with("/dist")) server.remove_suffix(std::string_view("/dist").size());
  return std::string(server);
}

Result<PublicKey> public_key_from_env() {
  auto path = platform::get_env("VIZADI_GPG_KEY");
  // Only an unset or empty variable selects the built-in key; a named file that cannot be read is
  // an error, not a fallback.
  if (!path || path->empty()) return PublicKey::builtin();
  return PublicKey::from_file_text(TRY(utils::read_file("public key", *path)));
}

}  // namespace

std::string_view PublicKey::text() const { return owned_ ? std::string_view(*owned_) : BUILTIN_SIGNING_KEY; }

Result<std::unique_ptr<Config>> build_config(SharedNotifyHandler handler) {
  fs::path home = TRY(find_vizadi_home());
  TRY(utils::ensure_dir_exists("home", home, lift_utils_notification_ref(*handler)));
  PublicKey public_key = TRY(public_key_from_env());
  std::string server = dist_server_from_env();
  std::string root = server + "/dist";
  // Takes copies of server and handler, which are moved into the Config below. Initialisers run in
  // the order written, so settings_store gets temp_files before it is moved from.
  temp::Cfg temp_files{home / "tmp", server, lift_temp_notification(handler), std::make_shared<temp::RunFolder>()};
  // Built in place: the Config never moves, since what it lends out refers to it.
  auto cfg = std::unique_ptr<Config>(new Config{
      .vizadi_home = home,
      .settings_store = SettingsFile(home / "settings.toml", temp_files),
      .toolchains_folder = home / "toolchains",
      .update_hashes_folder = home / "update-hashes",
      .downloads_folder = home / "downloads",
      .temp_files = std::move(temp_files),
      .public_key = std::move(public_key),
      .toolchain_override = nonempty_text_env("VIZADI_TOOLCHAIN"),
      .dist_root = std::move(root),
      .dist_server = std::move(server),
      .notify_handler = std::move(handler),
  });
  // Only success matters here; the resolved name is dropped.
  if (auto stable = resolve_toolchain_name(*cfg, dist::STABLE_CHANNEL); !stable)
    return std::unexpected(Error(kind::Msg{"Unable parse configuration: " + stable.error().message()}));
  return cfg;
}

Result<fs::path> find_vizadi_home() {
  // A set but empty value counts here and gives the current directory, whereas a blank TOLVA_HOME
  // falls through to the user's home.
  if (auto value = platform::get_env("VIZADI_HOME")) return from_current_dir(*value);
  auto user_home = utils::user_home_dir();
  if (!user_home) return std::unexpected(Error(kind::VizadiHome{}));
  return *user_home / ".vizadi";
}

Result<fs::path> find_tolva_home() {
  auto value = platform::get_env("TOLVA_HOME");
  // Trimming serves the blank test alone; the path keeps its surrounding white space.
  if (value && !dist::component::trim_whitespace(os_text(*value)).empty()) return from_current_dir(*value);
  auto user_home = utils::user_home_dir();
  if (!user_home) return std::unexpected(Error(kind::TolvaHome{}));
  return *user_home / ".tolva";
}

Result<> verify_metadata_version(Config& cfg) {
  TRY(utils::assert_is_directory(cfg.vizadi_home));
  return cfg.settings_store.with_settings([&](const Settings& settings) -> Result<> {
    cfg.notify(notification::ReadMetadataVersion{settings.version});
    // Any difference counts, a newer version as well as an older one.
    if (settings.version != CURRENT_METADATA_VERSION) return std::unexpected(Error(kind::NeedMetadataUpgrade{}));
    return {};
  });
}

UtilsNotifyHandler lift_utils_notification_cfg(const Config& cfg) {
  return lift_utils_notification_ref(*cfg.notify_handler);
}

DistNotifyHandler lift_dist_notification_cfg(const Config& cfg) { return lift_dist_notification(*cfg.notify_handler); }

}  // namespace vizadi
