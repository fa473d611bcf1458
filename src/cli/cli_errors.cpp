/*
 * Gives the front ends' errors their texts and their chain of causes. One constexpr table holds a
 * row per kind, and the three lookups select from it by the kind's current alternative. The
 * constructors wrap a lower-level error as a kind, and cause() continues the chain through the
 * wrapped error when nothing was chained explicitly.
 */
#include "src/cli/cli_errors.h"

#include <tuple>

#include "src/text_table.h"

namespace vizadi::cli {

using text_table::computed;
using text_table::fill;
using text_table::its_description;
using text_table::kind_row;
using text_table::values;

namespace {

// Every kind in tag order: name, message, description.
constexpr auto kinds = std::tuple{
    kind_row<cli_kind::Msg>("Msg", computed([](auto& k) { return k.text; }), computed([](auto& k) { return k.text; })),
    kind_row<cli_kind::Vizadi>("Vizadi", computed([](auto& k) { return k.kind.message(); }),
                               computed([](auto& k) { return k.kind.description(); })),
    kind_row<cli_kind::Temp>("Temp", computed([](auto& k) { return k.error.message(); }),
                             computed([](auto& k) { return k.error.description(); })),
    kind_row<cli_kind::Io>("Io", computed([](auto& k) { return k.error.message(); }),
                           computed([](auto& k) { return k.error.description(); })),
    kind_row<cli_kind::Term>("Term", computed([](auto& k) { return k.error.message(); }),
                             computed([](auto& k) { return k.error.description(); })),
    kind_row<cli_kind::PermissionDenied>("PermissionDenied", its_description, "permission denied"),
    kind_row<cli_kind::ToolchainNotInstalled>(
        "ToolchainNotInstalled", fill("toolchain '{}' is not installed", [](auto& k) { return values(k.name); }),
        "toolchain is not installed"),
    kind_row<cli_kind::InvalidToolchainName>(
        "InvalidToolchainName", fill("invalid toolchain name: '{}'", [](auto& k) { return values(k.name); }),
        "invalid toolchain name"),
    kind_row<cli_kind::InfiniteRecursion>("InfiniteRecursion", its_description, "infinite recursion detected"),
    kind_row<cli_kind::NoExeName>("NoExeName", its_description, "couldn't determine self executable name"),
    kind_row<cli_kind::NotSelfInstalled>(
        "NotSelfInstalled", fill("vizadi is not installed at '{}'", [](auto& k) { return values(k.path); }),
        "vizadi is not installed"),
    kind_row<cli_kind::WindowsUninstallMadness>("WindowsUninstallMadness", its_description,
                                                "failure during windows uninstall"),
    kind_row<cli_kind::UnsupportedCompletionShell>(
        "UnsupportedCompletionShell",
        fill("{} does not currently support completions for {}",
             [](auto& k) { return values(completion_target_name(k.target), completion_shell_display(k.shell)); }),
        "completion script for shell not yet supported for tool"),
};

}  // namespace

std::string_view CliErrorKindTable::name(const CliErrorKind::Variant& value) {
  return text_table::kind_name(kinds, value);
}
// The specific text: ToolchainNotInstalled with the name "nightly" gives "toolchain 'nightly' is
// not installed".
std::string CliErrorKindTable::message(const CliErrorKind::Variant& value) {
  return text_table::kind_message(kinds, value);
}
// The general text, without the kind's values: the same error gives "toolchain is not installed".
// Kinds that wrap an error pass on that error's description.
std::string CliErrorKindTable::description(const CliErrorKind::Variant& value) {
  return text_table::kind_description(kinds, value);
}

// Both calls act on the same error and C++ leaves their order open, so neither may rely on the
// other having run first.
CliError::CliError(Error&& error)
    : ChainedError(cli_kind::Vizadi{std::move(error).take_kind()}, std::move(error).take_state()) {}

CliError::CliError(TempError&& error) : ChainedError(cli_kind::Temp{std::move(error)}) {}

CliError::CliError(base::IoError error) : ChainedError(cli_kind::Io{std::move(error)}) {}

CliError::CliError(TermError&& error) : ChainedError(cli_kind::Term{std::move(error)}) {}

CliError CliError::with_cause(CliErrorKind kind, std::unique_ptr<base::ErrorObject> cause) {
  return CliError(std::move(kind), std::move(cause));
}

// A chained cause wins over the one inside the kind. For a wrapping kind this returns the cause of
// the wrapped error, not that error itself, because the kind's message already is the wrapped
// error's text and a report would show it twice. Kind Vizadi has no branch: its constructor moved
// the core error's state into this object, so its causes are found by the first test.
const base::ErrorObject* CliError::cause() const {
  if (const auto* next = ChainedError::cause()) return next;
  if (const auto* temp = kind().get<cli_kind::Temp>()) return temp->error.cause();
  if (const auto* io = kind().get<cli_kind::Io>()) return io->error.cause();
  if (const auto* term = kind().get<cli_kind::Term>()) return term->error.cause();
  return nullptr;
}

}  // namespace vizadi::cli
