#pragma once
// The settings file "settings.toml" in the vizadi home: the metadata version,
// the default host triple and toolchain, and the directory overrides. It is
// read at most once per run, on first use, and rewritten whole from the cache
// on every change.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "src/errors.h"
#include "src/temp.h"
#include "src/toml.h"

namespace vizadi {

// The version a new file gets, and the one the metadata check demands.
inline constexpr std::string_view kCurrentMetadataVersion = "12";
// The versions accepted on reading.
inline constexpr std::array<std::string_view, 2> kSupportedMetadataVersions = {"2", "12"};

struct Settings {
  std::string version{kCurrentMetadataVersion};
  std::optional<std::string> default_host_triple;
  std::optional<std::string> default_toolchain;
  // Directory key (see utils::path_to_override_key) to toolchain name.
  std::map<std::string, std::string> overrides;

  bool operator==(const Settings&) const = default;
};

// Builds the settings from a file's top-level table; other keys are ignored,
// override entries that are not strings are dropped.
Result<Settings> settings_from_toml(TomlTable table);
// The table that is written: "version", the two optional keys when present,
// and "overrides" always.
TomlTable settings_to_toml(const Settings& settings);

class SettingsFile {
 public:
  // With `temp_files`, a new text waits in the run's scratch folder until it
  // is renamed into place (temp::write_scratch); without, beside the file.
  explicit SettingsFile(std::filesystem::path path, std::optional<temp::Cfg> temp_files = std::nullopt)
      : path_(std::move(path)), temp_files_(std::move(temp_files)) {}
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Loads the file into the cache once; a missing file is created with the
  // defaults. Only "no such file" counts as missing: any other failure to
  // look at or read the file is returned and nothing is written. After a
  // failed load the cache is empty and a later call tries again.
  Result<> read_settings();
  // Writes the cache to the file. The cache must be loaded.
  Result<> write_settings();

  // Lends the settings for reading to `f` (which returns a Result<T>, a T or
  // nothing) and returns its result. `f` must not use this SettingsFile
  // again: taking the cache while it is lent out (for writing, or at all
  // while it is lent for writing) is an invariant failure.
  template <class F>
  auto with_settings(F&& f);
  // Lends the settings for changing to `f`, then rewrites the file; the
  // write's failure wins over `f`'s result. The change stays in the cache
  // even when the write fails.
  template <class F>
  auto edit_settings(F&& f);

 private:
  // The borrow flag: one writer or any number of readers at a time.
  class Borrow {
   public:
    enum class Mode { Read, Write };
    Borrow(int& state, Mode mode);
    ~Borrow();
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

   private:
    int& state_;
    Mode mode_;
  };

  Settings& loaded();

  template <class R>
  struct AsResult {
    using type = Result<R>;
  };
  template <class T>
  struct AsResult<std::expected<T, Error>> {
    using type = std::expected<T, Error>;
  };

  // Runs `f` on the settings and gives its result as a Result.
  template <class F, class S>
  static auto call(F&& f, S& settings) {
    using R = std::invoke_result_t<F, S&>;
    using Out = typename AsResult<R>::type;
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<F>(f), settings);
      return Out();
    } else {
      return Out(std::invoke(std::forward<F>(f), settings));
    }
  }

  std::filesystem::path path_;
  std::optional<temp::Cfg> temp_files_;
  std::optional<Settings> cache_;
  int borrow_state_ = 0;  // >0 readers, -1 a writer
};

template <class F>
auto SettingsFile::with_settings(F&& f) {
  using Out = decltype(call(std::forward<F>(f), std::declval<const Settings&>()));
  if (auto loaded_ok = read_settings(); !loaded_ok) return Out(std::unexpected(std::move(loaded_ok).error()));
  Borrow borrow(borrow_state_, Borrow::Mode::Read);
  const Settings& settings = loaded();
  return call(std::forward<F>(f), settings);
}

template <class F>
auto SettingsFile::edit_settings(F&& f) {
  using Out = decltype(call(std::forward<F>(f), std::declval<Settings&>()));
  if (auto loaded_ok = read_settings(); !loaded_ok) return Out(std::unexpected(std::move(loaded_ok).error()));
  std::optional<Out> result;
  {
    Borrow borrow(borrow_state_, Borrow::Mode::Write);
    result.emplace(call(std::forward<F>(f), loaded()));
  }
  if (auto written = write_settings(); !written) return Out(std::unexpected(std::move(written).error()));
  return std::move(*result);
}

}  // namespace vizadi
