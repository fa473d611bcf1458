#include "src/dist/names.h"

#include <fmt/format.h>

#include <array>
#include <span>

#include "platform/arch.h"
#include "platform/env.h"
#include "src/utils/unicode.h"

namespace vizadi::dist {

namespace {

// The grammar of names, matched by hand: compiling regular expressions for
// it would cost every start of the program, the proxy's included. The
// matching follows the rules of the grammar's regular expressions:
// alternatives are tried in the order written and a greedy optional part is
// taken whenever the rest can still match (leftmost-first), the match must
// cover the whole text, and every step is bounded, so the time is linear in
// the length of the name.

// The channels, in order: a name, or a version in which '#' stands for one
// ASCII digit (1.8.0, 1.10.0).
constexpr std::array<std::string_view, 5> CHANNELS = {NIGHTLY_CHANNEL, BETA_CHANNEL, STABLE_CHANNEL, "#.#.#", "#.##.#"};
// "-" and an archive date, '#' again a digit.
constexpr std::string_view DASHED_DATE = "-####-##-##";
constexpr std::array<std::string_view, 16> ARCHITECTURES = {
    "i386", "i586",   "i686",   "x86_64",   "arm",     "armv7",     "armv7s",      "aarch64",
    "mips", "mipsel", "mips64", "mips64el", "powerpc", "powerpc64", "powerpc64le", "s390x",
};
constexpr std::array<std::string_view, 8> OPERATING_SYSTEMS = {
    "pc-windows", "unknown-linux", "apple-darwin",   "unknown-netbsd",
    "apple-ios",  "linux",         "rumprun-netbsd", "unknown-freebsd",
};
constexpr std::array<std::string_view, 8> ENVIRONMENTS = {
    "gnu", "msvc", "gnueabi", "gnueabihf", "gnuabi64", "androideabi", "android", "musl",
};
constexpr std::array<std::span<const std::string_view>, 3> TRIPLE_PARTS = {ARCHITECTURES, OPERATING_SYSTEMS,
                                                                           ENVIRONMENTS};

// The texts of the three groups of a match; none for a group that took no
// part in it.
using Group = std::optional<std::string_view>;
using Groups = std::array<Group, 3>;

// Whether text begins with the pattern, in which '#' is one ASCII digit.
bool begins_with(std::string_view text, std::string_view pattern) {
  if (text.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = text[i];
    if (pattern[i] == '#' ? !(c >= '0' && c <= '9') : c != pattern[i]) return false;
  }
  return true;
}

// What "any text" of the grammar matches: characters (valid UTF-8) other
// than a line break.
bool is_line_text(std::string_view text) {
  return text.find('\n') == std::string_view::npos && utils::is_valid_utf8(text);
}

// The end of a name after its channel and date: "-" and any text, which a
// complete name requires and a partial name may leave out.
std::optional<Group> name_target(std::string_view rest, bool required) {
  if (rest.starts_with('-') && is_line_text(rest.substr(1))) return Group(rest.substr(1));
  if (rest.empty() && !required) return Group();
  return std::nullopt;
}

// Channel, optional date, then the target; groups 1 to 3 in that order.
std::optional<Groups> match_name(std::string_view name, bool target_required) {
  for (std::string_view channel : CHANNELS) {
    if (!begins_with(name, channel)) continue;
    const std::string_view rest = name.substr(channel.size());
    const Group taken = name.substr(0, channel.size());
    if (begins_with(rest, DASHED_DATE))
      if (auto target = name_target(rest.substr(DASHED_DATE.size()), target_required))
        return Groups{taken, rest.substr(1, DASHED_DATE.size() - 1), *target};
    if (auto target = name_target(rest, target_required)) return Groups{taken, std::nullopt, *target};
  }
  return std::nullopt;
}

// From part `index` on: "-" and an entry of its list, each in list order,
// else none of it, up to the end of the text.
bool match_triple_parts(std::string_view rest, std::size_t index, Groups& groups) {
  if (index == TRIPLE_PARTS.size()) return rest.empty();
  for (std::string_view entry : TRIPLE_PARTS[index]) {
    if (!rest.starts_with('-') || !rest.substr(1).starts_with(entry)) continue;
    groups[index] = rest.substr(1, entry.size());
    if (match_triple_parts(rest.substr(1 + entry.size()), index + 1, groups)) return true;
  }
  groups[index] = std::nullopt;
  return match_triple_parts(rest, index + 1, groups);
}

std::optional<std::string> optional_text(const Group& group) {
  if (!group) return std::nullopt;
  return std::string(*group);
}

Error invalid_name(std::string_view name) { return Error(kind::InvalidToolchainName{std::string(name)}); }

Error host_error(fmt::format_string<const TargetTriple&> text, const TargetTriple& host) {
  return Error(kind::Msg{fmt::format(text, host)});
}

}  // namespace

Result<PartialToolchainDesc> parse_partial_toolchain_desc(std::string_view name) {
  auto groups = match_name(name, false);
  if (!groups) return std::unexpected(invalid_name(name));
  auto target = parse_partial_target_triple((*groups)[2].value_or(""));
  if (!target) return std::unexpected(invalid_name(name));
  return PartialToolchainDesc{std::string(*(*groups)[0]), optional_text((*groups)[1]), std::move(*target)};
}

std::optional<PartialTargetTriple> parse_partial_target_triple(std::string_view text) {
  if (text.empty()) return PartialTargetTriple{};
  const std::string dashed = "-" + std::string(text);
  Groups groups;
  if (!match_triple_parts(dashed, 0, groups)) return std::nullopt;
  auto part = [&](std::size_t i) -> std::optional<std::string> {
    if (!groups[i] || groups[i]->empty()) return std::nullopt;
    return std::string(*groups[i]);
  };
  return PartialTargetTriple{part(0), part(1), part(2)};
}

Result<ToolchainDesc> resolve_partial_toolchain_desc(PartialToolchainDesc desc, const TargetTriple& host) {
  auto host_triple = parse_partial_target_triple(host);
  if (!host_triple)
    return std::unexpected(host_error("Provided host '{}' couldn't be converted to partial triple", host));
  if (!host_triple->arch)
    return std::unexpected(host_error("Provided host '{}' did not specify a CPU architecture", host));
  if (!host_triple->os)
    return std::unexpected(host_error("Provided host '{}' did not specify an operating system", host));

  PartialTargetTriple& wanted = desc.target;
  std::string arch = wanted.arch ? std::move(*wanted.arch) : std::move(*host_triple->arch);
  bool own_os = wanted.os.has_value();
  std::string os = own_os ? std::move(*wanted.os) : std::move(*host_triple->os);
  // A name that gives its operating system keeps its own environment, even
  // none, so that it can ask for a triple without one.
  std::optional<std::string> env = (own_os || wanted.env) ? std::move(wanted.env) : std::move(host_triple->env);

  std::string target = env ? fmt::format("{}-{}-{}", arch, os, *env) : fmt::format("{}-{}", arch, os);
  return ToolchainDesc{std::move(desc.channel), std::move(desc.date), std::move(target)};
}

Result<ToolchainDesc> parse_toolchain_name(std::string_view name) {
  auto groups = match_name(name, true);
  if (!groups) return std::unexpected(invalid_name(name));
  return ToolchainDesc{std::string(*(*groups)[0]), optional_text((*groups)[1]), std::string((*groups)[2].value_or(""))};
}

Result<TargetTriple> effective_default_host_triple(SettingsFile& settings) {
  return settings.with_settings(
      [](const Settings& s) -> TargetTriple { return s.default_host_triple.value_or(TargetTriple(BUILD_TRIPLE)); });
}

std::optional<std::string> detect_host_triple() {
  if (auto overridden = platform::get_env_utf8("VIZADI_OVERRIDE_HOST_TRIPLE")) return overridden;
  switch (platform::native_processor_architecture()) {
    case platform::ProcessorArchitecture::Amd64: return "x86_64-pc-windows-msvc";
    case platform::ProcessorArchitecture::Intel: return "i686-pc-windows-msvc";
    case platform::ProcessorArchitecture::Unknown: break;
  }
  return std::nullopt;
}

std::string display_toolchain_desc(const ToolchainDesc& desc) {
  std::string out = desc.channel;
  if (desc.date) out += "-" + *desc.date;
  out += "-" + desc.target;
  return out;
}

std::string display_partial_toolchain_desc(const PartialToolchainDesc& desc) {
  std::string out = desc.channel;
  for (const auto* part : {&desc.date, &desc.target.arch, &desc.target.os, &desc.target.env}) {
    if (*part) out += "-" + **part;
  }
  return out;
}

}  // namespace vizadi::dist
