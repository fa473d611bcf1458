#pragma once
// The tools and the shells that completion scripts are made for, with their
// names: the one list of each. Any other order that a text needs is kept
// where the text is, and checked against these when the program is built.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/ascii.h"

namespace vizadi::cli {

enum class CompletionTarget { Vizadi, Tolva };

struct CompletionTargetNames {
  CompletionTarget target;
  std::string_view name;
};

// In enum order.
inline constexpr std::array<CompletionTargetNames, 2> COMPLETION_TARGETS = {{
    {CompletionTarget::Vizadi, "vizadi"},
    {CompletionTarget::Tolva, "tolva"},
}};

enum class CompletionShell { Bash, Fish, Zsh, PowerShell, Elvish };

struct CompletionShellNames {
  CompletionShell shell;
  std::string_view name;     // as typed: "bash"
  std::string_view display;  // as messages show it: "BASH"
};

// In enum order.
inline constexpr std::array<CompletionShellNames, 5> COMPLETION_SHELLS = {{
    {CompletionShell::Bash, "bash", "BASH"},
    {CompletionShell::Fish, "fish", "FISH"},
    {CompletionShell::Zsh, "zsh", "ZSH"},
    {CompletionShell::PowerShell, "powershell", "POWERSHELL"},
    {CompletionShell::Elvish, "elvish", "ELVISH"},
}};

// Each entry stands at its enum's index, so that a value finds its names
// without a search.
static_assert([] {
  for (std::size_t i = 0; i < COMPLETION_TARGETS.size(); ++i)
    if (static_cast<std::size_t>(COMPLETION_TARGETS[i].target) != i) return false;
  for (std::size_t i = 0; i < COMPLETION_SHELLS.size(); ++i)
    if (static_cast<std::size_t>(COMPLETION_SHELLS[i].shell) != i) return false;
  return true;
}());

constexpr std::string_view completion_target_name(CompletionTarget target) {
  return COMPLETION_TARGETS[static_cast<std::size_t>(target)].name;
}
constexpr std::string_view completion_shell_name(CompletionShell shell) {
  return COMPLETION_SHELLS[static_cast<std::size_t>(shell)].name;
}
constexpr std::string_view completion_shell_display(CompletionShell shell) {
  return COMPLETION_SHELLS[static_cast<std::size_t>(shell)].display;
}

// The target whose name equals the text without regard to ASCII case.
inline std::optional<CompletionTarget> parse_completion_target(std::string_view text) {
  const auto folded = base::ascii_lower(text);
  for (const auto& entry : COMPLETION_TARGETS)
    if (folded == entry.name) return entry.target;
  return std::nullopt;
}

// The shell whose name equals the text without regard to ASCII case.
inline std::optional<CompletionShell> parse_completion_shell(std::string_view text) {
  const auto folded = base::ascii_lower(text);
  for (const auto& entry : COMPLETION_SHELLS)
    if (folded == entry.name) return entry.shell;
  return std::nullopt;
}

}  // namespace vizadi::cli
