#include "src/dist/names.h"

#include <fmt/format.h>

#include <array>
#include <re2/re2.h>

#include "platform/arch.h"
#include "src/utils/utils.h"

namespace vizadi::dist {

namespace {

constexpr std::array<std::string_view, 5> kChannels = {
    "nightly", "beta", "stable", R"(\d{1}\.\d{1}\.\d{1})", R"(\d{1}\.\d{2}\.\d{1})",
};
constexpr std::array<std::string_view, 16> kArchitectures = {
    "i386", "i586",   "i686",     "x86_64",   "arm",     "armv7",     "armv7s",      "aarch64",
    "mips", "mipsel", "mips64",   "mips64el", "powerpc", "powerpc64", "powerpc64le", "s390x",
};
constexpr std::array<std::string_view, 8> kOperatingSystems = {
    "pc-windows", "unknown-linux", "apple-darwin",   "unknown-netbsd",
    "apple-ios",  "linux",         "rumprun-netbsd", "unknown-freebsd",
};
constexpr std::array<std::string_view, 8> kEnvironments = {
    "gnu", "msvc", "gnueabi", "gnueabihf", "gnuabi64", "androideabi", "android", "musl",
};

template <std::size_t N>
std::string alternation(const std::array<std::string_view, N>& entries) {
  return fmt::format("{}", fmt::join(entries, "|"));
}

// RE2 matches in linear time and, by default, prefers alternatives and
// greedy quantifiers in the order written (leftmost-first), as the grammar
// demands.
const RE2& compiled(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto* re = new RE2(pattern, options);  // kept for the process lifetime
  if (!re->ok()) panic(fmt::format("invalid toolchain-name pattern {}: {}", pattern, re->error()));
  return *re;
}

const RE2& partial_name_regex() {
  static const std::string pattern =
      fmt::format(R"(^({})(?:-(\d{{4}}-\d{{2}}-\d{{2}}))?(?:-(.*))?$)", alternation(kChannels));
  static const RE2& re = compiled(pattern);
  return re;
}

const RE2& full_name_regex() {
  static const std::string pattern =
      fmt::format(R"(^({})(?:-(\d{{4}}-\d{{2}}-\d{{2}}))?-(.*)?$)", alternation(kChannels));
  static const RE2& re = compiled(pattern);
  return re;
}

const RE2& triple_regex() {
  static const std::string pattern =
      fmt::format("^(?:-({}))?(?:-({}))?(?:-({}))?$", alternation(kArchitectures),
                  alternation(kOperatingSystems), alternation(kEnvironments));
  static const RE2& re = compiled(pattern);
  return re;
}

// The groups 1 to 3 of a whole-text match; a group that took no part in
// the match has no data.
using Groups = std::array<re2::StringPiece, 4>;

std::optional<Groups> match(const RE2& re, std::string_view text) {
  Groups groups;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH, groups.data(),
                static_cast<int>(groups.size())))
    return std::nullopt;
  return groups;
}

bool took_part(const re2::StringPiece& group) { return group.data() != nullptr; }

std::string text_of(const re2::StringPiece& group) { return std::string(group.data(), group.size()); }

std::optional<std::string> optional_group(const re2::StringPiece& group) {
  if (!took_part(group)) return std::nullopt;
  return text_of(group);
}

Error invalid_name(std::string_view name) { return Error(kind::InvalidToolchainName{std::string(name)}); }

Error host_error(const char* text, const TargetTriple& host) {
  return Error(kind::Msg{fmt::format(fmt::runtime(text), host)});
}

}  // namespace

Result<PartialToolchainDesc> parse_partial_toolchain_desc(std::string_view name) {
  auto groups = match(partial_name_regex(), name);
  if (!groups) return std::unexpected(invalid_name(name));
  std::string_view target_text;
  if (took_part((*groups)[3])) target_text = std::string_view((*groups)[3].data(), (*groups)[3].size());
  auto target = parse_partial_target_triple(target_text);
  if (!target) return std::unexpected(invalid_name(name));
  return PartialToolchainDesc{text_of((*groups)[1]), optional_group((*groups)[2]), std::move(*target)};
}

std::optional<PartialTargetTriple> parse_partial_target_triple(std::string_view text) {
  if (text.empty()) return PartialTargetTriple{};
  std::string dashed = "-" + std::string(text);
  auto groups = match(triple_regex(), dashed);
  if (!groups) return std::nullopt;
  auto part = [&](int i) -> std::optional<std::string> {
    const re2::StringPiece& g = (*groups)[i];
    if (!took_part(g) || g.empty()) return std::nullopt;
    return text_of(g);
  };
  return PartialTargetTriple{part(1), part(2), part(3)};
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
  auto groups = match(full_name_regex(), name);
  if (!groups) return std::unexpected(invalid_name(name));
  std::string target = took_part((*groups)[3]) ? text_of((*groups)[3]) : std::string();
  return ToolchainDesc{text_of((*groups)[1]), optional_group((*groups)[2]), std::move(target)};
}

Result<TargetTriple> effective_default_host_triple(SettingsFile& settings) {
  return settings.with_settings([](const Settings& s) -> TargetTriple {
    return s.default_host_triple.value_or(TargetTriple(kBuildTriple));
  });
}

std::optional<std::string> detect_host_triple() {
  if (auto overridden = utils::text_env("VIZADI_OVERRIDE_HOST_TRIPLE")) return overridden;
  switch (platform::native_processor_architecture()) {
    case platform::ProcessorArchitecture::Amd64:
      return "x86_64-pc-windows-msvc";
    case platform::ProcessorArchitecture::Intel:
      return "i686-pc-windows-msvc";
    case platform::ProcessorArchitecture::Unknown:
      break;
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
