#pragma once
// The front ends' error value: a failure of the core library (kind Vizadi),
// of the temporary-file facility, of I/O or of the terminal, or one of the
// front ends' own failures; with a chain of causes and an optional
// backtrace, as the core Error has. Shown once, by print_error_report.
#include <concepts>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/chained_error.h"
#include "base/error_kind.h"
#include "base/error_object.h"
#include "src/cli/completion_names.h"
#include "src/cli/console/term.h"
#include "src/errors.h"

namespace vizadi::cli {

// One struct per kind, in tag order.
namespace cli_kind {
struct Msg {
  std::string text;
};
struct Vizadi {
  ErrorKind kind;
};
struct Temp {
  TempError error;
};
struct Io {
  base::IoError error;
};
struct Term {
  TermError error;
};
struct PermissionDenied {};
struct ToolchainNotInstalled {
  std::string name;
};
struct InvalidToolchainName {
  std::string name;
};
struct InfiniteRecursion {};
struct NoExeName {};
struct NotSelfInstalled {
  std::filesystem::path path;
};
// Made by chaining the I/O error that caused it.
struct WindowsUninstallMadness {};
struct UnsupportedCompletionShell {
  CompletionShell shell;
  CompletionTarget target;
};
}  // namespace cli_kind

// The kinds' names and texts: the table in cli_errors.cpp.
struct CliErrorKindTable;

using CliErrorKind =
    base::ErrorKindOf<CliErrorKindTable, cli_kind::Msg, cli_kind::Vizadi, cli_kind::Temp, cli_kind::Io, cli_kind::Term,
                      cli_kind::PermissionDenied, cli_kind::ToolchainNotInstalled, cli_kind::InvalidToolchainName,
                      cli_kind::InfiniteRecursion, cli_kind::NoExeName, cli_kind::NotSelfInstalled,
                      cli_kind::WindowsUninstallMadness, cli_kind::UnsupportedCompletionShell>;

struct CliErrorKindTable {
  static std::string_view name(const CliErrorKind::Variant& value);
  static std::string message(const CliErrorKind::Variant& value);
  static std::string description(const CliErrorKind::Variant& value);
};

class CliError final : public base::ChainedError<CliErrorKind> {
 public:
  // From a kind alone: no cause, backtrace by the capture rule.
  template <class K>
  requires std::is_constructible_v<CliErrorKind, K&&> CliError(K&& k) : ChainedError(std::forward<K>(k)) {}
  // A text: kind Msg.
  static CliError msg(std::string text) { return CliError(cli_kind::Msg{std::move(text)}); }

  // Kind Vizadi with the core kind; the core error's causes and backtrace
  // move over unchanged.
  CliError(Error&& error);
  // Kinds Temp, Io and Term, without a chained cause.
  CliError(TempError&& error);
  CliError(base::IoError error);
  explicit CliError(std::error_code code) : CliError(base::IoError(code)) {}
  CliError(TermError&& error);

  // Chaining: the wrapped error becomes the cause of the new kind.
  static CliError with_cause(CliErrorKind kind, std::unique_ptr<base::ErrorObject> cause);
  template <class E>
  requires std::derived_from<std::decay_t<E>, base::ErrorObject>
  static CliError with_cause(CliErrorKind kind, E&& cause) {
    return with_cause(std::move(kind), base::boxed(std::forward<E>(cause)));
  }

  // next_error; else the I/O error of a Temp kind, the cause of an Io
  // kind's I/O error, the I/O error of a Term kind; else none.
  const base::ErrorObject* cause() const override;

 private:
  CliError(CliErrorKind kind, std::unique_ptr<base::ErrorObject> cause)
      : ChainedError(std::move(kind), std::move(cause)) {}
};

template <class T = void>
using CliResult = std::expected<T, CliError>;

// TRY for the front ends: any error that converts into CliError (a
// CliError, an Error, a TempError, an IoError, a TermError).
#define CLI_TRY(expr) VIZADI_TRY_AS(::vizadi::cli::CliError, expr)

}  // namespace vizadi::cli
