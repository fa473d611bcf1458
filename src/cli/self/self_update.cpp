#include "src/cli/self/self_update.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/owned.h"
#include "platform/env.h"
#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/tree.h"
#include "src/cli/console/term.h"
#include "src/cli/console/version.h"
#include "src/cli/self/binaries.h"
#include "src/dist/names.h"
#include "src/toml.h"
#include "src/toolchain/config.h"
#include "src/utils/checksum.h"
#include "src/utils/download_file.h"
#include "src/utils/hash.h"
#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* INSTALLER_LABEL = "setup";
constexpr std::uint32_t INSTALLER_MODE = 0755;

fs::path downloaded_installer(const fs::path& tolva_home) { return bin_file(bin_folder(tolva_home), "vizadi-init"); }

CliResult<> remove_installer(const fs::path& installer) {
  if (platform::symlink_metadata(installer)) CLI_TRY(utils::remove_file(INSTALLER_LABEL, installer));
  return {};
}

// "vizadi-update." and 12 random letters and digits, in the system's
// temporary folder; removed with everything in it when released.
class WorkDir {
 public:
  static CliResult<WorkDir> create() {
    auto made = make(platform::temp_dir());
    if (!made)
      return std::unexpected(CliError::with_cause(cli_kind::Msg{"error creating temp directory"}, made.error()));
    return WorkDir(std::move(*made));
  }
  WorkDir(WorkDir&&) noexcept = default;
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    if (!path_->empty()) (void)platform::remove_tree(*path_);
  }

  const fs::path& path() const { return *path_; }

 private:
  explicit WorkDir(fs::path path) : path_(std::move(path)) {}

  static std::expected<fs::path, base::IoError> make(const fs::path& parent) {
    constexpr std::string_view prefix = "vizadi-update.";
    constexpr std::size_t random_chars = 12;
    constexpr std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Draws at or above this would favour the first characters.
    constexpr std::uint32_t fair_limit = UINT32_MAX - UINT32_MAX % chars.size();
    for (std::uint64_t attempt = 0; attempt < (std::uint64_t{1} << 31); ++attempt) {
      std::string name(prefix);
      while (name.size() < prefix.size() + random_chars) {
        auto drawn = platform::thread_random_u32();
        if (!drawn) return std::unexpected(base::IoError(drawn.error()));
        if (*drawn < fair_limit) name += chars[*drawn % chars.size()];
      }
      fs::path path = parent / name;
      auto created = platform::create_dir(path);
      if (created) return path;
      if (created.error() != std::errc::file_exists) return std::unexpected(base::IoError(created.error()));
    }
    return std::unexpected(
        base::IoError(std::make_error_code(std::errc::file_exists), "too many temporary directories already exist"));
  }

  base::Owned<fs::path> path_;  // empty once moved from
};

// The version goes into the installer's URL: only a plain version text may,
// never one that leads the URL elsewhere on the server.
bool is_plain_version(std::string_view version) {
  const bool plain_chars = std::ranges::all_of(version, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '-';
  });
  return plain_chars && !version.empty() && version.find("..") == std::string_view::npos && version.front() != '.' &&
         version.front() != '-';
}

// The version that a release file offers; its keys are examined in a fixed
// order, presence and type before the schema's value.
CliResult<std::string> release_version(std::string_view text) {
  auto release = parse_toml(text);
  if (!release)
    return std::unexpected(
        CliError::with_cause(cli_kind::Msg{"unable to parse vizadi release file"}, std::move(release.error())));
  const auto schema = release->find("schema-version");
  if (schema == release->end()) return std::unexpected(CliError::msg("no schema key in vizadi release file"));
  const std::string* schema_text = schema->second.get<std::string>();
  if (!schema_text) return std::unexpected(CliError::msg("invalid schema key in vizadi release file"));
  const auto version = release->find("version");
  if (version == release->end()) return std::unexpected(CliError::msg("no version key in vizadi release file"));
  const std::string* version_text = version->second.get<std::string>();
  if (!version_text) return std::unexpected(CliError::msg("invalid version key in vizadi release file"));
  if (*schema_text != "1")
    return std::unexpected(
        CliError::msg(fmt::format("unknown schema version '{}' in vizadi release file", *schema_text)));
  if (!is_plain_version(*version_text))
    return std::unexpected(CliError::msg(fmt::format("invalid version '{}' in vizadi release file", *version_text)));
  return *version_text;
}

// Downloads the installer at `url` (whose text is `url_text`) to `installer`
// and makes it executable once it matches the hash of "<url>.sha256". Any
// failure deletes what was written: no unverified installer is left to run.
CliResult<> download_verified_installer(const download::Url& url, const std::string& url_text,
                                        const fs::path& installer, const fs::path& work_dir,
                                        const UtilsNotifyHandler& notify) {
  const download::Url hash_url = CLI_TRY(utils::parse_url(url_text + ".sha256"));
  auto expected = utils::download_checksum(hash_url, work_dir / "vizadi-init.sha256", notify);
  if (!expected)
    return std::unexpected(CliError::with_cause(
        cli_kind::Msg{
            fmt::format("unable to verify the self-update: no usable checksum file at '{}'", hash_url.redacted())},
        std::move(expected.error())));

  utils::Sha256 hasher;
  Result<> done = utils::download_file(url, installer, &hasher, false, notify);
  if (done) {
    std::string calculated = std::move(hasher).finish_hex();
    if (calculated != *expected)
      done = std::unexpected(Error::with_cause(
          kind::Msg{
              fmt::format("the self-update from '{}' does not match its checksum and was deleted", url.redacted())},
          Error(kind::ChecksumFailed{url.redacted(), std::move(*expected), std::move(calculated)})));
  }
  if (done)
    done = utils::raw::labelled(platform::set_permissions(installer, INSTALLER_MODE),
                                [&] { return kind::SettingPermissions{installer}; });
  if (!done) {
    (void)platform::remove_file(installer);
    return std::unexpected(CliError(std::move(done.error())));
  }
  return {};
}

}  // namespace

std::string update_root() {
  if (auto root = platform::get_env_utf8("VIZADI_UPDATE_ROOT")) return *root;
  return std::string(DEFAULT_UPDATE_ROOT);
}

CliResult<std::optional<fs::path>> prepare_self_update() {
  const fs::path tolva_home = CLI_TRY(find_tolva_home());
  if (!utils::path_exists(program_binary_path(tolva_home)))
    return std::unexpected(CliError(cli_kind::NotSelfInstalled{tolva_home}));
  const fs::path installer = downloaded_installer(tolva_home);
  CLI_TRY(remove_installer(installer));

  const std::string triple = dist::detect_host_triple().value_or(std::string(dist::BUILD_TRIPLE));
  const std::string root = update_root();
  const WorkDir work = CLI_TRY(WorkDir::create());
  // No progress line for the program's own downloads.
  const UtilsNotifyHandler& discard = ignore_utils_notifications();

  print_info("checking for self-updates");
  const download::Url release_url = CLI_TRY(utils::parse_url(fmt::format("{}/release-stable.toml", root)));
  const fs::path release_file = work.path() / "release-stable.toml";
  CLI_TRY(utils::download_file(release_url, release_file, nullptr, false, discard, utils::DOCUMENT_MAX_SIZE));
  const std::string version = CLI_TRY(release_version(CLI_TRY(utils::read_file("vizadi release", release_file))));
  if (version == package_version()) return std::nullopt;

  const std::string url = fmt::format("{}/archive/{}/{}/vizadi-init{}", root, version, triple, platform::EXE_SUFFIX);
  const download::Url installer_url = CLI_TRY(utils::parse_url(url));
  print_info("downloading self-update");
  CLI_TRY(download_verified_installer(installer_url, url, installer, work.path(), discard));
  return installer;
}

CliResult<> start_self_updater(const fs::path& installer) {
  platform::Command command(installer);
  command.arg("--self-replace").hand_wait_channel();
  auto child = platform::spawn(command);
  if (!child)
    return std::unexpected(CliError::with_cause(cli_kind::Msg{"unable to run updater"}, base::IoError(child.error())));
  child->detach();
  return {};
}

CliError run_self_updater(const fs::path& installer) {
  if (auto started = start_self_updater(installer); !started) return std::move(started.error());
  std::exit(0);
}

CliResult<> remove_leftover_updater() {
  const fs::path tolva_home = CLI_TRY(find_tolva_home());
  return remove_installer(downloaded_installer(tolva_home));
}

}  // namespace vizadi::cli
