#include "src/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "platform/fs.h"
#include "src/settings_text.h"
#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi {

namespace {

constexpr const char* LABEL = "settings";

enum class FileState { Present, Missing };

// Only "no such file" makes the file missing; anything else that keeps us
// from looking at it is a read failure, so defaults never replace a file
// that merely could not be read. The name itself is looked at: a dangling
// link is present, and its read fails, so nothing is written through it.
Result<FileState> settings_file_state(const std::filesystem::path& path) {
  auto meta = platform::symlink_metadata(path);
  if (meta) return FileState::Present;
  if (meta.error() == std::errc::no_such_file_or_directory) return FileState::Missing;
  return std::unexpected(Error::with_cause(kind::ReadingFile{LABEL, path}, base::IoError(meta.error())));
}

Result<Settings> load_settings(const std::filesystem::path& path) {
  return settings_from_text(TRY(utils::read_regular_file(LABEL, path, MAX_SETTINGS_SIZE)));
}

// The file's settings, or the defaults when it is missing.
Result<std::pair<Settings, FileState>> load_or_default(const std::filesystem::path& path) {
  FileState state = TRY(settings_file_state(path));
  if (state == FileState::Missing) return std::pair(Settings{}, state);
  return std::pair(TRY(load_settings(path)), state);
}

}  // namespace

Result<Settings> settings_from_toml(TomlTable table) {
  Settings settings;
  settings.version = TRY(toml_get_string(table, "version", ""));
  if (std::ranges::find(SUPPORTED_METADATA_VERSIONS, settings.version) == SUPPORTED_METADATA_VERSIONS.end())
    return std::unexpected(Error(kind::UnknownMetadataVersion{settings.version}));
  settings.default_host_triple = TRY(toml_get_opt_string(table, "default_host_triple"));
  settings.default_toolchain = TRY(toml_get_opt_string(table, "default_toolchain"));
  TomlTable overrides = TRY(toml_get_table(table, "overrides"));
  for (auto& [key, value] : overrides) {
    if (std::string* toolchain = value.get<std::string>()) settings.overrides.emplace(key, std::move(*toolchain));
  }
  return settings;
}

TomlTable settings_to_toml(const Settings& settings) {
  TomlTable table;
  table.emplace("version", TomlValue(settings.version));
  if (settings.default_host_triple) table.emplace("default_host_triple", TomlValue(*settings.default_host_triple));
  if (settings.default_toolchain) table.emplace("default_toolchain", TomlValue(*settings.default_toolchain));
  TomlTable overrides;
  for (const auto& [key, toolchain] : settings.overrides) overrides.emplace(key, TomlValue(toolchain));
  table.emplace("overrides", TomlValue(std::move(overrides)));
  return table;
}

SettingsFile::SettingsFile(std::filesystem::path path, std::optional<temp::Cfg> temp_files)
    : path_(std::move(path)),
      temp_files_(std::move(temp_files)),
      lock_path_(path_.parent_path() / "tmp" / "settings.lock") {}

Result<SettingsFile::Change> SettingsFile::begin_change() {
  // Taken first: a change made while the settings are lent out is an
  // invariant failure, never a wait for our own lock.
  Borrow borrow(borrow_state_, Borrow::Mode::Write);
  auto could_not_lock = [&](std::error_code code) {
    return std::unexpected(
        Error::with_cause(kind::Msg{fmt::format("could not lock '{}'", path_text(path_))}, utils::raw::io_error(code)));
  };
  // Only the lock's own folder is made: a missing home stays missing.
  if (auto made = platform::create_dir(lock_path_.parent_path()); !made && made.error() != std::errc::file_exists)
    return could_not_lock(made.error());
  auto lock = platform::lock_file(lock_path_);
  if (!lock) return could_not_lock(lock.error());
  auto [settings, state] = TRY(load_or_default(path_));
  cache_ = std::move(settings);
  return Change{std::move(*lock), state == FileState::Missing};
}

SettingsFile::Borrow::Borrow(int& state, Mode mode) : state_(state), mode_(mode) {
  if (mode == Mode::Write) {
    // A writer needs the flag at exactly 0, a reader only needs it not negative: with two readers
    // it is 2, and a write borrow panics.
    if (state_ != 0) panic("settings are already borrowed");
    state_ = -1;
  } else {
    if (state_ < 0) panic("settings are already mutably borrowed");
    ++state_;
  }
}

SettingsFile::Borrow::~Borrow() {
  if (mode_ == Mode::Write) {
    // A writer holds the flag alone, so it goes straight back to 0; a reader takes off only its
    // own count.
    state_ = 0;
  } else {
    --state_;
  }
}

Settings& SettingsFile::loaded() {
  if (!cache_) panic("settings used before they were loaded");
  return *cache_;
}

Result<> SettingsFile::read_settings() {
  {
    Borrow borrow(borrow_state_, Borrow::Mode::Write);
    if (cache_) return {};
    if (TRY(settings_file_state(path_)) == FileState::Present) {
      cache_ = TRY(load_settings(path_));
      return {};
    }
  }
  // Made under the lock, unless another run made it meanwhile.
  const Change change = TRY(begin_change());
  if (!change.file_missing) return {};
  return write_settings();
}

Result<> SettingsFile::write_settings() {
  Settings settings;
  {
    Borrow borrow(borrow_state_, Borrow::Mode::Read);
    settings = loaded();
  }
  const std::filesystem::path scratch = temp_files_ ? temp::write_scratch(*temp_files_) : std::filesystem::path();
  return utils::write_file(LABEL, path_, to_toml_string(settings_to_toml(settings)), scratch);
}

}  // namespace vizadi
