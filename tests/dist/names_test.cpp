/*
 * Checks how toolchain names and target triples are parsed, completed from a host triple and
 * printed back. Tables of names go through the parsers, and one shared helper compares the outcome
 * with either the expected value or the exact error. The matching code is also held against
 * regular expressions, run over combinations of channel, date and target pieces. The last tests
 * look up the host triple from settings, the processor architecture and an environment variable,
 * inside a scoped environment that they change step by step, so the order of their calls matters.
 */
#include "src/dist/names.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "platform/arch.h"
#include "tests/support/scoped_env.h"

namespace vizadi::dist {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;

// The parse gives the expected name, or without one InvalidToolchainName.
template <class Desc>
void expect_parsed(const std::string& name, const Result<Desc>& parsed, const std::optional<Desc>& expected) {
  // A failed ASSERT returns from this helper alone, so the caller's loop still goes on to the next
  // name. It also keeps the lines after it from reading a value or an error that the result does
  // not hold.
  if (expected) {
    ASSERT_TRUE(parsed.has_value()) << name << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, *expected) << name;
  } else {
    ASSERT_FALSE(parsed.has_value()) << name;
    const Error& error = parsed.error();
    // The message quotes the whole input, even when just one part is at fault: "stable-foo" is
    // reported in full, not as "foo".
    EXPECT_EQ(error.message(), "invalid toolchain name: '" + name + "'");
    EXPECT_NE(error.kind().get<kind::InvalidToolchainName>(), nullptr);
  }
}

struct PartialCase {
  std::string name;
  // The inner braces hold architecture, operating system and environment in that order; `{}` means
  // that the name gave none of them.
  std::optional<PartialToolchainDesc> expected;  // none: invalid
};

TEST(ToolchainNames, ParsePartial) {
  // Numbered channels take one digit, one or two digits, then one digit: "1.10.0" passes, while
  // "10.1.0" and "1.10.10" do not. A date is checked for its digit layout and not against the
  // calendar, so "9999-99-99" passes and "2018-1-1" fails. Target parts may be left out, but those
  // present must keep their order, which rules out "stable-pc-windows-x86_64".
  const PartialCase cases[] = {
      {"stable", PartialToolchainDesc{"stable", nullopt, {}}},
      {"nightly", PartialToolchainDesc{"nightly", nullopt, {}}},
      {"beta-2018-01-01", PartialToolchainDesc{"beta", "2018-01-01", {}}},
      {"1.8.0", PartialToolchainDesc{"1.8.0", nullopt, {}}},
      {"1.10.0", PartialToolchainDesc{"1.10.0", nullopt, {}}},
      {"stable-", PartialToolchainDesc{"stable", nullopt, {}}},
      {"stable-i686", PartialToolchainDesc{"stable", nullopt, {"i686", nullopt, nullopt}}},
      {"stable-gnu", PartialToolchainDesc{"stable", nullopt, {nullopt, nullopt, "gnu"}}},
      {"stable-x86_64-pc-windows", PartialToolchainDesc{"stable", nullopt, {"x86_64", "pc-windows", nullopt}}},
      {"stable-x86_64-unknown-linux-gnu", PartialToolchainDesc{"stable", nullopt, {"x86_64", "unknown-linux", "gnu"}}},
      // "arm" comes first in the list and fails; "armv7" is taken.
      {"stable-armv7-linux-androideabi", PartialToolchainDesc{"stable", nullopt, {"armv7", "linux", "androideabi"}}},
      {"stable-x86_64-linux-gnueabihf", PartialToolchainDesc{"stable", nullopt, {"x86_64", "linux", "gnueabihf"}}},
      {"beta-2018-01-01-msvc", PartialToolchainDesc{"beta", "2018-01-01", {nullopt, nullopt, "msvc"}}},
      {"1.8.0-2018-01-01-i686-pc-windows-msvc",
       PartialToolchainDesc{"1.8.0", "2018-01-01", {"i686", "pc-windows", "msvc"}}},
      {"nightly-9999-99-99", PartialToolchainDesc{"nightly", "9999-99-99", {}}},
      {"10.1.0", nullopt},
      {"1.10.10", nullopt},
      {"1.8.10", nullopt},
      {"stable-foo", nullopt},
      {"nightly-2018-1-1", nullopt},
      {"stable-pc-windows-x86_64", nullopt},
      {"stable-x86_64-pc-windows-msvc-", nullopt},
      {"stable\n", nullopt},
      {"stable-\n", nullopt},
      {"Stable", nullopt},
      {"", nullopt},
      {"-stable", nullopt},
  };
  for (const PartialCase& c : cases) expect_parsed(c.name, parse_partial_toolchain_desc(c.name), c.expected);
}

// The triple parser takes its text without a leading dash. An unknown word, or a dash with no part
// beside it, refuses the whole text instead of giving a partly filled triple.
TEST(ToolchainNames, ParsePartialTargetTriple) {
  EXPECT_EQ(parse_partial_target_triple(""), PartialTargetTriple{});
  EXPECT_EQ(parse_partial_target_triple("msvc"), (PartialTargetTriple{nullopt, nullopt, "msvc"}));
  // An operating system part can contain a dash itself, so the text cannot simply be split at
  // dashes: both words here belong to one field.
  EXPECT_EQ(parse_partial_target_triple("pc-windows"), (PartialTargetTriple{nullopt, "pc-windows", nullopt}));
  EXPECT_EQ(parse_partial_target_triple("foo"), nullopt);
  EXPECT_EQ(parse_partial_target_triple("-x86_64"), nullopt);
  EXPECT_EQ(parse_partial_target_triple("x86_64-"), nullopt);
}

struct FullCase {
  std::string name;
  std::optional<ToolchainDesc> expected;
};

// A complete name needs a dash after the channel or date, but its target is free text that is not
// looked up in the lists of known parts. So "stable-foo" is valid here though the partial parser
// refuses it, while plain "stable" is refused here and valid there. A line break in the target is
// still refused.
TEST(ToolchainNames, ParseComplete) {
  const FullCase cases[] = {
      {"stable-x86_64-pc-windows-msvc", ToolchainDesc{"stable", nullopt, "x86_64-pc-windows-msvc"}},
      {"nightly-2018-01-01-i686-pc-windows-msvc", ToolchainDesc{"nightly", "2018-01-01", "i686-pc-windows-msvc"}},
      {"stable-foo", ToolchainDesc{"stable", nullopt, "foo"}},
      {"stable-", ToolchainDesc{"stable", nullopt, ""}},
      {"nightly-2018-01-01-", ToolchainDesc{"nightly", "2018-01-01", ""}},
      // The date must be followed by "-", so here it is the target.
      {"stable-2018-01-01", ToolchainDesc{"stable", nullopt, "2018-01-01"}},
      {"1.10.0-a-b", ToolchainDesc{"1.10.0", nullopt, "a-b"}},
      {"stable", nullopt},
      {"1.10.10-x86_64", nullopt},
      {"10.1.0-x86_64", nullopt},
      {"stable-x\ny", nullopt},
      {"", nullopt},
  };
  for (const FullCase& c : cases) expect_parsed(c.name, parse_toolchain_name(c.name), c.expected);
}

struct ResolveCase {
  std::string name;
  std::string host;
  std::string result;  // the resolved name, or the error message
};

TEST(ToolchainNames, ResolveAgainstHost) {
  const std::string windows = "x86_64-pc-windows-msvc";
  // The architecture comes from the host when the name has none. The host's environment is used
  // only if the name gives neither an environment nor an operating system: "stable-i686" gains
  // "pc-windows-msvc", but "stable-linux" becomes "stable-x86_64-linux" without "msvc". The host
  // must have an architecture and an operating system even when the name needs nothing from it, as
  // the last row shows.
  const ResolveCase cases[] = {
      {"stable", windows, "stable-x86_64-pc-windows-msvc"},
      {"nightly-2018-01-01", windows, "nightly-2018-01-01-x86_64-pc-windows-msvc"},
      {"stable-i686", windows, "stable-i686-pc-windows-msvc"},
      {"stable-gnu", windows, "stable-x86_64-pc-windows-gnu"},
      {"beta-x86_64-pc-windows", windows, "beta-x86_64-pc-windows"},
      {"stable-x86_64-unknown-linux-gnu", windows, "stable-x86_64-unknown-linux-gnu"},
      {"stable-linux", windows, "stable-x86_64-linux"},
      {"stable", "x86_64-unknown-linux", "stable-x86_64-unknown-linux"},
      {"stable-msvc", "i686-pc-windows-gnu", "stable-i686-pc-windows-msvc"},
      {"stable", "x86_64", "Provided host 'x86_64' did not specify an operating system"},
      {"stable", "pc-windows-msvc", "Provided host 'pc-windows-msvc' did not specify a CPU architecture"},
      {"stable", "foo", "Provided host 'foo' couldn't be converted to partial triple"},
      {"stable-i686-pc-windows-msvc", "", "Provided host '' did not specify a CPU architecture"},
  };
  for (const ResolveCase& c : cases) {
    auto partial = parse_partial_toolchain_desc(c.name);
    // The names in the table must all parse, so that an error further down can only come from the
    // resolving step.
    ASSERT_TRUE(partial.has_value()) << c.name;
    auto resolved = resolve_partial_toolchain_desc(std::move(*partial), c.host);
    // Success and failure are folded into one string, so a row needs just one expected text for
    // both outcomes.
    std::string got = resolved ? display_toolchain_desc(*resolved) : resolved.error().message();
    EXPECT_EQ(got, c.result) << c.name << " on " << c.host;
    if (!resolved) {
      EXPECT_NE(resolved.error().kind().get<kind::Msg>(), nullptr);
    }
  }
}

// Parsing and printing must give back the same text. "stable-" can stand only in the second list:
// as a partial name it parses to the same value as "stable", so the dash is lost, whereas a
// complete name keeps it as an empty target.
TEST(ToolchainNames, DisplayRoundTrips) {
  for (const char* name : {"beta-2018-01-01-msvc", "stable-x86_64-pc-windows", "stable", "1.10.0-2018-01-01",
                           "nightly-i686-unknown-linux-gnu"}) {
    auto partial = parse_partial_toolchain_desc(name);
    ASSERT_TRUE(partial.has_value()) << name;
    EXPECT_EQ(display_partial_toolchain_desc(*partial), name);
  }
  for (const char* name :
       {"nightly-2018-01-01-x86_64-pc-windows-msvc", "stable-i686-pc-windows-msvc", "stable-", "1.8.0-foo"}) {
    auto full = parse_toolchain_name(name);
    ASSERT_TRUE(full.has_value()) << name;
    EXPECT_EQ(display_toolchain_desc(*full), name);
  }
}

// Input length must not decide the outcome: a long unknown target is still refused as a partial
// name and still accepted, unshortened, as a complete one.
TEST(ToolchainNames, VeryLongNamesAreRefusedCleanly) {
  const std::string tail(100000, 'x');
  EXPECT_FALSE(parse_partial_toolchain_desc(tail).has_value());
  EXPECT_FALSE(parse_partial_toolchain_desc("stable-" + tail).has_value());
  EXPECT_FALSE(parse_toolchain_name(tail).has_value());
  auto full = parse_toolchain_name("stable-" + tail);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->target, tail);

  // Here each piece is a valid architecture, seven characters long with its dash, and the loop
  // stops at 100002 characters. The name fails because an architecture may occur once, not because
  // a word is unknown.
  std::string repeated;
  while (repeated.size() < 100000) repeated += "-x86_64";
  EXPECT_FALSE(parse_partial_toolchain_desc("stable" + repeated).has_value());
  // Dropping the first character removes the leading dash, which by itself would already make the
  // triple parser refuse the text.
  EXPECT_EQ(parse_partial_target_triple(repeated.substr(1)), nullopt);
}

// The matching by hand gives what the grammar's regular expressions give,
// here compiled by RE2 as the grammar writes them out, over names made of
// the grammar's pieces and of near misses.
TEST(ToolchainNames, MatchAsTheGrammarsRegularExpressions) {
  const std::string channel = R"((nightly|beta|stable|\d{1}\.\d{1}\.\d{1}|\d{1}\.\d{2}\.\d{1}))";
  const RE2 partial_re("^" + channel + R"((?:-(\d{4}-\d{2}-\d{2}))?(?:-(.*))?$)");
  // Unlike in the partial pattern, the dash before the target stands outside the optional group,
  // so a complete name cannot end right after its channel or date.
  const RE2 full_re("^" + channel + R"((?:-(\d{4}-\d{2}-\d{2}))?-(.*)?$)");
  // Each part carries its own leading dash, so a target has to be given one in front before it is
  // matched. The end anchor makes the engine move on from "arm" to "armv7" when text is left over.
  const RE2 triple_re(
      "^(?:-(i386|i586|i686|x86_64|arm|armv7|armv7s|aarch64|mips|mipsel|mips64|mips64el|powerpc|powerpc64|"
      "powerpc64le|s390x))?(?:-(pc-windows|unknown-linux|apple-darwin|unknown-netbsd|apple-ios|linux|"
      "rumprun-netbsd|unknown-freebsd))?(?:-(gnu|msvc|gnueabi|gnueabihf|gnuabi64|androideabi|android|musl))?$");
  using Groups = std::array<re2::StringPiece, 4>;
  // Slot 0 is the whole match and slots 1 to 3 are the groups. They point into the text passed in,
  // so that text must outlive their use.
  auto match = [](const RE2& re, std::string_view text) -> std::optional<Groups> {
    Groups g;
    if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_BOTH, g.data(), 4))
      return nullopt;
    return g;
  };
  auto text = [](const re2::StringPiece& g) -> Opt {
    // RE2 gives a null pointer for a group that took no part in the match, and a non-null empty
    // piece for one that matched nothing. Keeping them apart separates "stable", which has no
    // target group, from "stable-", whose target is empty.
    if (g.data() == nullptr) return nullopt;
    return std::string(g.data(), g.size());
  };
  auto triple = [&](std::string_view target) -> std::optional<PartialTargetTriple> {
    // An empty target must be settled before the dash is added: a lone "-" does not match the
    // pattern, and "stable-" would wrongly count as invalid.
    if (target.empty()) return PartialTargetTriple{};
    const std::string dashed = "-" + std::string(target);
    auto g = match(triple_re, dashed);
    if (!g) return nullopt;
    auto part = [&](int i) { return (*g)[i].empty() ? nullopt : text((*g)[i]); };
    return PartialTargetTriple{part(1), part(2), part(3)};
  };

  // Eleven channels, five dates and twenty targets give 1100 names, each run through both parsers.
  const std::vector<std::string> channels = {"stable", "beta", "nightly", "1.8.0",  "1.10.0", "10.1.0",
                                             "1.8.10", "stab", "stablex", "9.99.9", ""};
  const std::vector<std::string> dates = {"", "-2018-01-01", "-2018-1-1", "-20180-01-01", "-2018-01-01-"};
  const std::vector<std::string> targets = {"",
                                            "-",
                                            "--",
                                            "-x86_64",
                                            "-i686-pc-windows-msvc",
                                            "-armv7-linux-androideabi",
                                            "-x86_64-linux-gnueabihf",
                                            "-gnu",
                                            "-gnueabi",
                                            "-pc-windows",
                                            "-foo",
                                            "-pc-windows-x86_64",
                                            "-x86_64--msvc",
                                            "-2018-01-01",
                                            "-a\nb",
                                            "-h\xC3\xA9",
                                            "-x86_64-pc-windows-msvc-",
                                            "-mips64el-unknown-linux-gnuabi64",
                                            "-arm-linux",
                                            "-armv7s"};
  for (const auto& c : channels)
    for (const auto& d : dates)
      for (const auto& t : targets) {
        const std::string name = c + d + t;
        std::optional<PartialToolchainDesc> partial;
        // The channel group takes part in every match, so it can be dereferenced. If the target is
        // then refused by the triple pattern, `partial` stays empty and the name is expected to be
        // invalid.
        if (auto g = match(partial_re, name))
          if (auto target = triple(text((*g)[3]).value_or("")))
            partial = PartialToolchainDesc{*text((*g)[1]), text((*g)[2]), *target};
        expect_parsed(name, parse_partial_toolchain_desc(name), partial);
        std::optional<ToolchainDesc> full;
        // The two grammars can read one name differently: in "stable-2018-01-01" the partial
        // pattern finds a date, while this one must give the date up to find its dash and takes it
        // as the target.
        if (auto g = match(full_re, name))
          full = ToolchainDesc{*text((*g)[1]), text((*g)[2]), text((*g)[3]).value_or("")};
        expect_parsed(name, parse_toolchain_name(name), full);
      }
}

TEST(ToolchainNames, EffectiveDefaultHostTriple) {
  test_support::ScopedEnv env;
  SettingsFile settings(env.root() / "settings.toml");
  EXPECT_EQ(effective_default_host_triple(settings).value(), "i686-pc-windows-msvc");
  // The edit goes through the same settings object that was read above, so the next call must see
  // the stored triple rather than the earlier answer.
  ASSERT_TRUE(settings.edit_settings([](Settings& s) { s.default_host_triple = "x86_64-pc-windows-gnu"; }).has_value());
  EXPECT_EQ(effective_default_host_triple(settings).value(), "x86_64-pc-windows-gnu");
}

TEST(ToolchainNames, DetectHostTriple) {
  test_support::ScopedEnv env;
  // The expected value follows the machine running the test. For an unknown architecture it stays
  // empty, and detection must then give no triple either.
  Opt native;
  switch (platform::native_processor_architecture()) {
    case platform::ProcessorArchitecture::Amd64: native = "x86_64-pc-windows-msvc"; break;
    case platform::ProcessorArchitecture::Intel: native = "i686-pc-windows-msvc"; break;
    case platform::ProcessorArchitecture::Unknown: break;
  }
  EXPECT_EQ(detect_host_triple(), native);
  // The variable is read on each call and its text is returned as it stands, even for a platform
  // other than the one running.
  env.set("VIZADI_OVERRIDE_HOST_TRIPLE", "mips-unknown-linux-gnu");
  EXPECT_EQ(detect_host_triple(), "mips-unknown-linux-gnu");
  env.set("VIZADI_OVERRIDE_HOST_TRIPLE", "");
  EXPECT_EQ(detect_host_triple(), "");
  // The byte 0xff never occurs in UTF-8. Such a value is not passed on, and detection falls back
  // to the native triple.
  env.set("VIZADI_OVERRIDE_HOST_TRIPLE", "x86_64-\xff");
  EXPECT_EQ(detect_host_triple(), native);
}

}  // namespace
}  // namespace vizadi::dist
