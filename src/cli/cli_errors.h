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

class CliErrorKind {
 public:
  using Variant = std::variant<cli_kind::Msg, cli_kind::Vizadi, cli_kind::Temp, cli_kind::Io, cli_kind::Term,
                               cli_kind::PermissionDenied, cli_kind::ToolchainNotInstalled,
                               cli_kind::InvalidToolchainName, cli_kind::InfiniteRecursion,
                               cli_kind::NoExeName, cli_kind::NotSelfInstalled,
                               cli_kind::WindowsUninstallMadness, cli_kind::UnsupportedCompletionShell>;

  template <class K>
  requires std::is_constructible_v<Variant, K&&> CliErrorKind(K&& k) : value(std::forward<K>(k)) {}

  // The kind's name, as in the kind list ("InfiniteRecursion").
  std::string_view name() const;
  std::string message() const;
  std::string description() const;

  // Position in the kind list, from 0.
  std::size_t tag() const { return value.index(); }
  template <class K>
  const K* get() const {
    return std::get_if<K>(&value);
  }

  Variant value;
};

class CliError final : public base::ErrorObject {
 public:
  // From a kind alone: no cause, backtrace by the capture rule.
  CliError(CliErrorKind kind);
  template <class K>
  requires std::is_constructible_v<CliErrorKind::Variant, K&&> CliError(K&& k)
      : CliError(CliErrorKind(std::forward<K>(k))) {}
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

  CliError(CliError&&) noexcept = default;
  CliError& operator=(CliError&&) noexcept = default;

  const CliErrorKind& kind() const { return kind_; }
  const base::State& state() const { return state_; }
  const std::shared_ptr<const base::Backtrace>& backtrace() const { return state_.backtrace; }

  // The kind's message; nothing of the cause.
  std::string message() const override { return kind_.message(); }
  std::string description() const override { return kind_.description(); }
  // next_error; else the I/O error of a Temp kind, the cause of an Io
  // kind's I/O error, the I/O error of a Term kind; else none.
  const base::ErrorObject* cause() const override;

 private:
  CliError(CliErrorKind kind, base::State state) : kind_(std::move(kind)), state_(std::move(state)) {}

  CliErrorKind kind_;
  base::State state_;
};

template <class T = void>
using CliResult = std::expected<T, CliError>;

// TRY for the front ends: any error that converts into CliError (a
// CliError, an Error, a TempError, an IoError, a TermError).
#define CLI_TRY(expr) VIZADI_TRY_AS(::vizadi::cli::CliError, expr)

}  // namespace vizadi::cli
