#pragma once
// Toolchain names and target triples: a channel, an optional archive date
// and a target triple joined by "-" (stable-x86_64-pc-windows-msvc,
// nightly-2018-01-01-i686-pc-windows-msvc). Names as the user wrote them may
// be incomplete and are completed from a host triple.
#include <optional>
#include <string>
#include <string_view>

#include "src/dist/manifest.h"
#include "src/errors.h"
#include "src/settings.h"

namespace vizadi::dist {

// The triple this program was built for.
inline constexpr std::string_view BUILD_TRIPLE = "i686-pc-windows-msvc";

// The release channels. Each place that goes through them keeps its own
// order: the grammar, the listing, the package manager's fall-back.
inline constexpr std::string_view STABLE_CHANNEL = "stable";
inline constexpr std::string_view BETA_CHANNEL = "beta";
inline constexpr std::string_view NIGHTLY_CHANNEL = "nightly";

// Each part one of the known architectures, operating systems and
// environments, any of them absent.
struct PartialTargetTriple {
  std::optional<std::string> arch;
  std::optional<std::string> os;
  std::optional<std::string> env;

  bool operator==(const PartialTargetTriple&) const = default;
};

// A toolchain name as written: the channel ("nightly", "beta", "stable" or a
// version such as 1.8.0), the date (YYYY-MM-DD digits) and a partial triple.
struct PartialToolchainDesc {
  std::string channel;
  std::optional<std::string> date;
  PartialTargetTriple target;

  bool operator==(const PartialToolchainDesc&) const = default;
};

struct ToolchainDesc {
  std::string channel;
  std::optional<std::string> date;
  TargetTriple target;

  bool operator==(const ToolchainDesc&) const = default;
};

// InvalidToolchainName (the whole name) unless the name is a channel, an
// optional date and a partial triple.
Result<PartialToolchainDesc> parse_partial_toolchain_desc(std::string_view name);
// Nothing unless the text is a partial triple; the empty text has no parts.
std::optional<PartialTargetTriple> parse_partial_target_triple(std::string_view text);
// Completes the name from the host's triple, which must name an
// architecture and an operating system; failures are Msg errors.
Result<ToolchainDesc> resolve_partial_toolchain_desc(PartialToolchainDesc desc, const TargetTriple& host);
// A complete name: channel, optional date, "-" and any target text (not
// checked against the triple lists); else InvalidToolchainName.
Result<ToolchainDesc> parse_toolchain_name(std::string_view name);

// The settings' default host triple, else the build triple.
Result<TargetTriple> effective_default_host_triple(SettingsFile& settings);
// VIZADI_OVERRIDE_HOST_TRIPLE when set and valid UTF-8 (even empty), else
// "x86_64" or "i686" from the native architecture + "-pc-windows-msvc";
// nothing on any other architecture.
std::optional<std::string> detect_host_triple();

// channel[-date]-target; the "-" before the target is always there.
std::string display_toolchain_desc(const ToolchainDesc& desc);
// The channel, then "-" and each present part: date, arch, os, env.
std::string display_partial_toolchain_desc(const PartialToolchainDesc& desc);

}  // namespace vizadi::dist
