#pragma once
// Self-update, which spans three runs. The running program asks the update
// server for its current release and, when that differs from its own
// version, downloads the release's installer into the tolva home's bin
// folder, checks it against the checksum file published beside it, and
// starts it with "--self-replace"; that installer waits for this process to
// exit and installs itself over the program binary. The next start of the
// program deletes the installer's file.
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/cli/cli_errors.h"
#include "src/dist/download_cfg.h"

namespace vizadi::cli {

namespace detail {
inline constexpr std::string_view UPDATE_PATH = "/vizadi";
inline constexpr auto DEFAULT_UPDATE_ROOT_CHARS = [] {
  std::array<char, dist::DEFAULT_DIST_SERVER.size() + UPDATE_PATH.size()> text{};
  std::ranges::copy(UPDATE_PATH, std::ranges::copy(dist::DEFAULT_DIST_SERVER, text.begin()).out);
  return text;
}();
}  // namespace detail

// The built-in root of self-updates: the built-in distribution server and
// "/vizadi".
inline constexpr std::string_view DEFAULT_UPDATE_ROOT(detail::DEFAULT_UPDATE_ROOT_CHARS.data(),
                                                      detail::DEFAULT_UPDATE_ROOT_CHARS.size());

// VIZADI_UPDATE_ROOT, unchanged, when it is set and valid UTF-8; else
// DEFAULT_UPDATE_ROOT.
std::string update_root();

// Reads "release-stable.toml" under the update root. When its version is
// not exactly package_version() (an older one too), downloads the installer
// of that version for the host triple to "vizadi-init.exe" in the bin folder
// and gives its path, once it matches the SHA-256 in "<installer URL>.sha256"
// and is executable; an installer that does not match, or has no checksum
// file, is deleted and the update fails. Nothing when the version is the
// same. The program binary must be installed (NotSelfInstalled). The working
// folder in the system's temporary folder is gone when this returns.
CliResult<std::optional<std::filesystem::path>> prepare_self_update();

// Starts the installer with the single argument "--self-replace" and the
// wait channel, so that it waits for this process to exit, and lets it run
// on. Failure: "unable to run updater", caused by the system error.
CliResult<> start_self_updater(const std::filesystem::path& installer);
// start_self_updater, then ends this process with status 0. Returns only
// when the installer cannot be started.
[[nodiscard]] CliError run_self_updater(const std::filesystem::path& installer);

// Deletes the installer that an earlier self-update left in the bin folder,
// if there is one.
CliResult<> remove_leftover_updater();

}  // namespace vizadi::cli
