#pragma once
// The program's error value: one closed set of error kinds, each carrying the
// values its message quotes, a chain of causes and an optional backtrace.
// Library code returns errors; only the front ends print them.
#include <concepts>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/chained_error.h"
#include "base/error_kind.h"
#include "base/error_object.h"
#include "base/panic.h"
#include "download/error.h"
#include "src/dist/manifest.h"

namespace vizadi {

// A failure of the temporary-file facility; the I/O error is its cause.
class TempError final : public base::ErrorObject {
 public:
  struct CreatingRoot {
    std::filesystem::path path;
    base::IoError error;
  };
  struct CreatingFile {
    std::filesystem::path path;
    base::IoError error;
  };
  struct CreatingDirectory {
    std::filesystem::path path;
    base::IoError error;
  };
  using Variant = std::variant<CreatingRoot, CreatingFile, CreatingDirectory>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> TempError(V&& v) : value(std::forward<V>(v)) {}

  const std::filesystem::path& path() const;
  const base::IoError& io_error() const;
  std::string message() const override;
  std::string description() const override;
  const base::ErrorObject* cause() const override { return &io_error(); }

  Variant value;
};

// One struct per error kind, in tag order. Labels (`name` of the file
// helpers' kinds) are static texts naming a file's role.
namespace kind {
struct Msg {
  std::string text;
};
struct Download {
  download::DownloadErrorKind kind;
};
struct Temp {
  TempError error;
};
struct Io {
  base::IoError error;
};
struct LocatingWorkingDir {};
struct ReadingFile {
  const char* name;
  std::filesystem::path path;
};
struct ReadingDirectory {
  const char* name;
  std::filesystem::path path;
};
struct WritingFile {
  const char* name;
  std::filesystem::path path;
};
struct CreatingDirectory {
  const char* name;
  std::filesystem::path path;
};
struct ExpectedType {
  const char* type_name;
  std::string key;  // dotted key
};
struct FilteringFile {
  const char* name;
  std::filesystem::path src;
  std::filesystem::path dest;
};
struct RenamingFile {
  const char* name;
  std::filesystem::path src;
  std::filesystem::path dest;
};
struct RenamingDirectory {
  const char* name;
  std::filesystem::path src;
  std::filesystem::path dest;
};
struct DownloadingFile {
  std::string url;
  std::filesystem::path path;
};
struct DownloadNotExists {
  std::string url;
  std::filesystem::path path;
};
struct InvalidUrl {
  std::string url;
};
struct RunningCommand {
  std::string name;  // operating-system text, not necessarily UTF-8
};
struct NotAFile {
  std::filesystem::path path;
};
struct NotADirectory {
  std::filesystem::path path;
};
struct LinkingFile {
  std::filesystem::path src;
  std::filesystem::path dest;
};
struct LinkingDirectory {
  std::filesystem::path src;
  std::filesystem::path dest;
};
struct CopyingDirectory {
  std::filesystem::path src;
  std::filesystem::path dest;
};
struct CopyingFile {
  std::filesystem::path src;
  std::filesystem::path dest;
};
struct RemovingFile {
  const char* name;
  std::filesystem::path path;
};
struct RemovingDirectory {
  const char* name;
  std::filesystem::path path;
};
struct SettingPermissions {
  std::filesystem::path path;
};
struct GettingCwd {};
struct TolvaHome {};
struct VizadiHome {};
struct InvalidToolchainName {
  std::string name;
};
struct InvalidCustomToolchainName {
  std::string name;
};
struct ChecksumFailed {
  std::string url;
  std::string expected;
  std::string calculated;
};
struct ComponentConflict {
  std::string name;
  std::filesystem::path path;
};
struct ComponentMissingFile {
  std::string name;
  std::filesystem::path path;
};
struct ComponentMissingDir {
  std::string name;
  std::filesystem::path path;
};
struct CorruptComponent {
  std::string component;
};
struct ExtractingPackage {};
struct BadInstallerVersion {
  std::string version;
};
struct BadInstalledMetadataVersion {
  std::string version;
};
struct ComponentDirPermissionsFailed {};
struct ComponentFilePermissionsFailed {};
struct ComponentDownloadFailed {
  std::string component;
};
// The TOML parse error stays inside the kind; it is not a cause.
struct Parsing {
  std::shared_ptr<const base::ErrorObject> error;
};
struct UnsupportedVersion {
  std::string version;
};
struct MissingPackageForComponent {
  std::string component;
};
struct MissingPackageForRename {
  std::string name;
};
// Made only with at least one component: an empty list panics here, at once.
class RequestedComponentsUnavailable {
 public:
  RequestedComponentsUnavailable(std::vector<dist::Component> components, dist::Manifest manifest,
                                 std::string toolchain);

  const std::vector<dist::Component>& components() const { return components_; }
  const dist::Manifest& manifest() const { return manifest_; }
  const std::string& toolchain() const { return toolchain_; }

 private:
  std::vector<dist::Component> components_;
  dist::Manifest manifest_;
  std::string toolchain_;
};
struct UnknownMetadataVersion {
  std::string version;
};
struct ToolchainNotInstalled {
  std::string toolchain;
};
struct OverrideToolchainNotInstalled {
  std::string toolchain;
};
struct BinaryNotFound {
  std::string tool;  // the tool's file name, ".exe" included when it has one
  std::string toolchain;
  bool is_default;
};
struct NeedMetadataUpgrade {};
struct UpgradeIoError {};
struct BadInstallerType {
  std::string name;
};
struct ComponentsUnsupported {
  std::string toolchain;
};
struct UnknownComponent {
  std::string toolchain;
  std::string component;
};
struct AddingRequiredComponent {
  std::string toolchain;
  std::string component;
};
struct ParsingSettings {
  std::shared_ptr<const base::ErrorObject> error;
};
struct RemovingRequiredComponent {
  std::string toolchain;
  std::string component;
};
struct NoExeName {};
}  // namespace kind

// The kinds' names and texts: the table in errors.cpp.
struct ErrorKindTable;

using ErrorKind = base::ErrorKindOf<
    ErrorKindTable, kind::Msg, kind::Download, kind::Temp, kind::Io, kind::LocatingWorkingDir, kind::ReadingFile,
    kind::ReadingDirectory, kind::WritingFile, kind::CreatingDirectory, kind::ExpectedType, kind::FilteringFile,
    kind::RenamingFile, kind::RenamingDirectory, kind::DownloadingFile, kind::DownloadNotExists, kind::InvalidUrl,
    kind::RunningCommand, kind::NotAFile, kind::NotADirectory, kind::LinkingFile, kind::LinkingDirectory,
    kind::CopyingDirectory, kind::CopyingFile, kind::RemovingFile, kind::RemovingDirectory, kind::SettingPermissions,
    kind::GettingCwd, kind::TolvaHome, kind::VizadiHome, kind::InvalidToolchainName, kind::InvalidCustomToolchainName,
    kind::ChecksumFailed, kind::ComponentConflict, kind::ComponentMissingFile, kind::ComponentMissingDir,
    kind::CorruptComponent, kind::ExtractingPackage, kind::BadInstallerVersion, kind::BadInstalledMetadataVersion,
    kind::ComponentDirPermissionsFailed, kind::ComponentFilePermissionsFailed, kind::ComponentDownloadFailed,
    kind::Parsing, kind::UnsupportedVersion, kind::MissingPackageForComponent, kind::MissingPackageForRename,
    kind::RequestedComponentsUnavailable, kind::UnknownMetadataVersion, kind::ToolchainNotInstalled,
    kind::OverrideToolchainNotInstalled, kind::BinaryNotFound, kind::NeedMetadataUpgrade, kind::UpgradeIoError,
    kind::BadInstallerType, kind::ComponentsUnsupported, kind::UnknownComponent, kind::AddingRequiredComponent,
    kind::ParsingSettings, kind::RemovingRequiredComponent, kind::NoExeName>;

struct ErrorKindTable {
  static std::string_view name(const ErrorKind::Variant& value);
  static std::string message(const ErrorKind::Variant& value);
  static std::string description(const ErrorKind::Variant& value);
};

class Error final : public base::ChainedError<ErrorKind> {
 public:
  // From a kind alone: no cause, backtrace by the capture rule.
  template <class K>
  requires std::is_constructible_v<ErrorKind, K&&> Error(K&& k) : ChainedError(std::forward<K>(k)) {}

  // Wrapping a lower failure. An Error cause hands over its backtrace; any
  // other cause leaves it to the capture rule.
  static Error with_cause(ErrorKind kind, std::unique_ptr<base::ErrorObject> cause);
  template <class E>
  requires std::derived_from<std::decay_t<E>, base::ErrorObject>
  static Error with_cause(ErrorKind kind, E&& cause) {
    return with_cause(std::move(kind), base::boxed(std::forward<E>(cause)));
  }

  // Kind Download; the download error's cause and backtrace move over.
  Error(download::DownloadError&& error);
  // Kind Temp; its I/O error is reached through cause().
  Error(TempError&& error);
  // Kind Io.
  Error(base::IoError error);
  explicit Error(std::error_code code) : Error(base::IoError(code)) {}
  static Error from_io(std::error_code code) { return Error(code); }

  // next_error, else the I/O error of a Temp kind, else the cause of an Io
  // kind's I/O error, else none.
  const base::ErrorObject* cause() const override;
  // Developer-only form: kind name, message and state.
  std::string debug() const;

 private:
  Error(ErrorKind kind, base::State state) : ChainedError(std::move(kind), std::move(state)) {}
};

template <class T = void>
using Result = std::expected<T, Error>;

namespace detail {
// The conversion on a TRY's failure. Cold, so that the failure's code, with
// the destruction of what its function built, is laid out apart from the
// code that succeeds, which every run goes through.
template <class Type, class E>
[[gnu::cold, gnu::noinline]] Type try_failure(E&& error) {
  return Type(std::forward<E>(error));
}
}  // namespace detail

// Evaluates a std::expected whose error converts into `Type`; on failure
// returns that error, converted, from the enclosing function, else yields
// the value. The expected is consumed (moved from).
#define VIZADI_TRY_AS(Type, expr)                                                                         \
  ({                                                                                                      \
    auto&& vizadi_try_result_ = (expr);                                                                   \
    if (!vizadi_try_result_.has_value())                                                                  \
      return std::unexpected(::vizadi::detail::try_failure<Type>(std::move(vizadi_try_result_).error())); \
    *std::move(vizadi_try_result_);                                                                       \
  })
// For errors that convert into Error: an Error, a DownloadError, a
// TempError, an IoError or a std::error_code.
#define TRY(expr) VIZADI_TRY_AS(::vizadi::Error, expr)

// The one invariant-failure exception of the program (see base/panic.h).
using base::Panic;
using base::panic;

// A path in its plain text form: sequences that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);
// Operating-system text in the same lossy form.
std::string os_text(std::string_view text);
// A path as a quoted literal, with escapes (for the component kinds).
std::string quoted_path(const std::filesystem::path& path);

// One component for messages: its package name (under its old name when the
// manifest renamed it), quoted, with " for target '...'" when it has a target.
std::string component_description(const dist::Component& component, const dist::Manifest& manifest);

}  // namespace vizadi
