#include "src/settings.h"

#include <algorithm>
#include <system_error>

#include "platform/fs.h"
#include "src/utils/utils.h"

namespace vizadi {

namespace {

constexpr const char* kLabel = "settings";

enum class FileState { Present, Missing };

// Only "no such file" makes the file missing; anything else that keeps us
// from looking at it is a read failure, so defaults never replace a file
// that merely could not be read.
Result<FileState> settings_file_state(const std::filesystem::path& path) {
  auto meta = platform::metadata(path);
  if (meta) return FileState::Present;
  if (meta.error() == std::errc::no_such_file_or_directory) return FileState::Missing;
  return std::unexpected(Error::with_cause(kind::ReadingFile{kLabel, path}, download::IoError(meta.error())));
}

Result<Settings> load_settings(const std::filesystem::path& path) {
  std::string text = TRY(utils::read_file(kLabel, path));
  auto table = parse_toml(text);
  if (!table) return std::unexpected(Error(kind::ParsingSettings{shared_parse_error(std::move(table).error())}));
  return settings_from_toml(std::move(*table));
}

}  // namespace

Result<Settings> settings_from_toml(TomlTable table) {
  Settings settings;
  settings.version = TRY(toml_get_string(table, "version", ""));
  if (std::ranges::find(kSupportedMetadataVersions, settings.version) == kSupportedMetadataVersions.end())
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

SettingsFile::Borrow::Borrow(int& state, Mode mode) : state_(state), mode_(mode) {
  if (mode == Mode::Write) {
    if (state_ != 0) panic("settings are already borrowed");
    state_ = -1;
  } else {
    if (state_ < 0) panic("settings are already mutably borrowed");
    ++state_;
  }
}

SettingsFile::Borrow::~Borrow() {
  if (mode_ == Mode::Write) {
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
  bool must_write = false;
  {
    Borrow borrow(borrow_state_, Borrow::Mode::Write);
    if (cache_) return {};
    FileState state = TRY(settings_file_state(path_));
    if (state == FileState::Present) {
      cache_ = TRY(load_settings(path_));
    } else {
      cache_ = Settings{};
      must_write = true;
    }
  }
  if (must_write) return write_settings();
  return {};
}

Result<> SettingsFile::write_settings() {
  Settings settings;
  {
    Borrow borrow(borrow_state_, Borrow::Mode::Read);
    settings = loaded();
  }
  const std::filesystem::path scratch = temp_files_ ? temp::write_scratch(*temp_files_) : std::filesystem::path();
  return utils::write_file(kLabel, path_, to_toml_string(settings_to_toml(settings)), scratch);
}

}  // namespace vizadi
