#pragma once
// The settings file "settings.toml" in the vizadi home: the metadata version,
// the default host triple and toolchain, and the directory overrides. Readers
// read it at most once per run, on first use. Every change holds the
// settings lock ("tmp/settings.lock" in the vizadi home) from a fresh read
// of the file to its rewrite, so that runs at once lose none of each other's
// changes; the rewrite is atomic, so readers never see half a file.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/lock.h"
#include "src/errors.h"
#include "src/temp.h"
#include "src/toml.h"

namespace vizadi {

// The version a new file gets, and the one the metadata check demands.
inline constexpr std::string_view CURRENT_METADATA_VERSION = "12";
// The versions accepted on reading.
inline constexpr std::array<std::string_view, 2> SUPPORTED_METADATA_VERSIONS = {"2", "12"};
// A longer settings file is refused unread: a real one holds a few
// thousand overrides at most.
inline constexpr std::size_t MAX_SETTINGS_SIZE = 16 * 1024 * 1024;

struct Settings {
  std::string version{CURRENT_METADATA_VERSION};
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
  // The lock is "tmp/settings.lock" beside the file. With `temp_files`, a
  // new text waits in the run's scratch folder until it is renamed into
  // place (temp::write_scratch); without, beside the file.
  explicit SettingsFile(std::filesystem::path path, std::optional<temp::Cfg> temp_files = std::nullopt);
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Loads the file into the cache once; a missing file is created with the
  // defaults, under the lock. Only "no such file" counts as missing (a
  // dangling link does not); the file is read only when it is a regular file
  // (links followed) of at most MAX_SETTINGS_SIZE bytes. Any other failure to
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
  // Takes the lock, reads the file afresh into the cache, lends the settings
  // for changing to `f`, then rewrites the file and lets the lock go; the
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
  // A change under way: the lock, held until it is released, and whether
  // the file was missing when it was read afresh into the cache (which then
  // holds the defaults).
  struct Change {
    platform::LockFile lock;
    bool file_missing;
  };
  Result<Change> begin_change();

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
  std::filesystem::path lock_path_;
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
  auto change = begin_change();
  if (!change) return Out(std::unexpected(std::move(change).error()));
  std::optional<Out> result;
  {
    Borrow borrow(borrow_state_, Borrow::Mode::Write);
    result.emplace(call(std::forward<F>(f), loaded()));
  }
  if (auto written = write_settings(); !written) return Out(std::unexpected(std::move(written).error()));
  return std::move(*result);
}

}  // namespace vizadi
