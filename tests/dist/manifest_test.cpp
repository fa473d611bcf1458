/*
 * Checks how a channel manifest is read from text, looked up, compared and written back, with all
 * input held in memory. Reading tests put a small TOML text together from HEAD, pkg() and the
 * build helpers, pass it to read_ok() and inspect the Manifest. A parameterised suite gives
 * parse_channel_manifest texts that must fail and compares kind, message and cause. Writing tests
 * call manifest_to_text and mostly read the text again, so a change to the reader or the writer
 * has to keep the two in step.
 */
#include "src/dist/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "src/dist/manifest_lookup.h"
#include "src/dist/manifest_toml.h"

namespace vizadi::dist {
namespace {

// The two hashes differ, so that a mix-up of hash and xz_hash shows in a comparison.
const std::string HASH = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string XZ_HASH = "5feceb66ffc86f38d952786c6d696c79c2dbc239dd4e91b46729d73a27fb57e9";
// Holds the two keys that a manifest cannot do without. It opens no table, so top-level keys can
// still follow it; after a [table] header they would belong to that table.
const std::string HEAD = "manifest-version = \"2\"\ndate = \"2026-01-01\"\n";
const std::string SUPPORT_PAGE = "https://doc.velk-lang.org/nightly/velkc/platform-support.html";

// An available build table body for a snippet.
std::string available_build() { return "available = true\nurl = \"u\"\nhash = \"" + HASH + "\"\n"; }

// Uses EXPECT because ASSERT needs a function that returns void. After a failure the caller goes
// on with an empty Manifest, and a lookup such as packages.at("p") then throws, so the first
// reported failure is the one to read.
Manifest read_ok(const std::string& text) {
  auto manifest = parse_channel_manifest(text);
  EXPECT_TRUE(manifest.has_value()) << (manifest ? "" : manifest.error().message());
  return manifest ? std::move(*manifest) : Manifest{};
}

// kind is the name of the error's type, message its full text, and cause the text of the error
// directly below it.
struct BadCase {
  const char* what;
  std::string text;
  const char* kind;
  std::string message;
  std::string cause;  // empty: no cause expected
};

class ManifestReadErrors : public testing::TestWithParam<BadCase> {};

TEST_P(ManifestReadErrors, FailsWithItsMessage) {
  const BadCase& c = GetParam();
  auto result = parse_channel_manifest(c.text);
  ASSERT_FALSE(result.has_value());
  const Error& error = result.error();
  EXPECT_EQ(error.kind().name(), c.kind);
  EXPECT_EQ(error.message(), c.message);
  if (c.cause.empty()) {
    EXPECT_EQ(error.cause(), nullptr);
  } else {
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_EQ(error.cause()->message(), c.cause);
  }
}

// body follows the version line, so it can begin with more keys of the package or with a header of
// its own. name goes into the header unchanged: one that is no bare TOML key has to bring its own
// quotes.
std::string pkg(const std::string& name, const std::string& body) {
  return "[pkg." + name + "]\nversion = \"1.0\"\n" + body;
}

// A package "p" with a wildcard build whose tables are given.
std::string wildcard_build(const std::string& body) { return pkg("p", "[pkg.p.target.\"*\"]\n" + body); }

const std::string UNSUPPORTED = "UnsupportedVersion";
const std::string MISSING_COMPONENT = "server sent a broken manifest: missing package for component ";

// Some rows fix the order of the checks: version "1" without a date is reported as unsupported,
// and a broken rename is reported before the missing date. In a name such as components.[1]target
// the index starts at 0 and counts skipped elements too. A component that does not resolve is
// shown under its old name if a rename leads to it, so q appears as old, while a rename to a
// missing package is reported with the new name, b.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestReadErrors,
    testing::Values(
        BadCase{"not toml", "manifest-version = ", "Parsing", "error parsing manifest", ""},
        BadCase{"empty", "", "Msg", "missing key: 'manifest-version'", ""},
        BadCase{"integer version", "manifest-version = 2\ndate = \"d\"", "ExpectedType",
                "expected type: 'string' for 'manifest-version'", ""},
        BadCase{"version 1", "manifest-version = \"1\"", "UnsupportedVersion", "manifest version '1' is not supported",
                ""},
        BadCase{"version 02", "manifest-version = \"02\"", "UnsupportedVersion",
                "manifest version '02' is not supported", ""},
        BadCase{"version 2.0", "manifest-version = \"2.0\"", "UnsupportedVersion",
                "manifest version '2.0' is not supported", ""},
        BadCase{"version with blank", "manifest-version = \"2 \"", "UnsupportedVersion",
                "manifest version '2 ' is not supported", ""},
        BadCase{"renames read before date", "manifest-version = \"2\"\n[renames.a]\nx = 1\n", "Msg",
                "missing key: 'to'", ""},
        BadCase{"rename to not a string", HEAD + "[renames.a]\nto = 1\n", "ExpectedType",
                "expected type: 'string' for 'to'", ""},
        BadCase{"renames not a table", HEAD + "renames = 1\n", "ExpectedType", "expected type: 'table' for 'renames'",
                ""},
        BadCase{"no date", "manifest-version = \"2\"\n", "Msg", "missing key: 'date'", ""},
        BadCase{"date not a string", "manifest-version = \"2\"\ndate = 1\n", "ExpectedType",
                "expected type: 'string' for 'date'", ""},
        BadCase{"pkg not a table", HEAD + "pkg = []\n", "ExpectedType", "expected type: 'table' for 'pkg'", ""},
        BadCase{"package without version", HEAD + "[pkg.p]\n", "Msg", "missing key: 'version'", ""},
        BadCase{"target not a table", HEAD + pkg("p", "target = \"x\"\n"), "ExpectedType",
                "expected type: 'table' for 'target'", ""},
        BadCase{"build without available", HEAD + wildcard_build("url = \"u\"\n"), "Msg", "missing key: 'available'",
                ""},
        BadCase{"available as a string", HEAD + wildcard_build("available = \"true\"\n"), "ExpectedType",
                "expected type: 'bool' for 'available'", ""},
        BadCase{"components not an array, unavailable build",
                HEAD + wildcard_build("available = false\ncomponents = \"x\"\n"), "ExpectedType",
                "expected type: 'array' for 'components'", ""},
        BadCase{"extensions not an array", HEAD + wildcard_build(available_build() + "extensions = 1\n"),
                "ExpectedType", "expected type: 'array' for 'extensions'", ""},
        BadCase{"available build without url", HEAD + wildcard_build("available = true\nhash = \"" + HASH + "\"\n"),
                "Msg", "missing key: 'url'", ""},
        BadCase{"url not a string", HEAD + wildcard_build("available = true\nurl = 1\nhash = \"" + HASH + "\"\n"),
                "ExpectedType", "expected type: 'string' for 'url'", ""},
        BadCase{"available build without hash", HEAD + wildcard_build("available = true\nurl = \"u\"\n"), "Msg",
                "missing key: 'hash'", ""},
        BadCase{
            "second component without target",
            HEAD + wildcard_build(available_build() + "components = [{pkg = \"p\", target = \"*\"}, {pkg = \"p\"}]\n"),
            "Msg", "missing key: 'components.[1]target'", ""},
        BadCase{"extension without pkg, index counts skipped elements",
                HEAD + wildcard_build(available_build() + "extensions = [\"skipped\", {target = \"*\"}]\n"), "Msg",
                "missing key: 'extensions.[1]pkg'", ""},
        BadCase{"component pkg not a string",
                HEAD + wildcard_build(available_build() + "components = [{pkg = 1, target = \"*\"}]\n"), "ExpectedType",
                "expected type: 'string' for 'components.[0]pkg'", ""},
        BadCase{"component of a missing package",
                HEAD + wildcard_build(available_build() + "components = [{pkg = \"q\", target = \"*\"}]\n"),
                "MissingPackageForComponent", MISSING_COMPONENT + "q", "package not found: 'q'"},
        BadCase{
            "component without target of a package without target table",
            HEAD + pkg("q", "") + wildcard_build(available_build() + "components = [{pkg = \"q\", target = \"*\"}]\n"),
            "MissingPackageForComponent", MISSING_COMPONENT + "q", "no target specified"},
        BadCase{
            "component of a target the package lacks",
            HEAD + pkg("q", "") + wildcard_build(available_build() + "extensions = [{pkg = \"q\", target = \"t\"}]\n"),
            "MissingPackageForComponent", MISSING_COMPONENT + "q",
            "target 't' not found in channel.  Perhaps check " + SUPPORT_PAGE + " for available targets"},
        BadCase{"broken component shown under its old name",
                HEAD + "[renames.old]\nto = \"q\"\n" + pkg("q", "") +
                    wildcard_build(available_build() + "components = [{pkg = \"q\", target = \"*\"}]\n"),
                "MissingPackageForComponent", MISSING_COMPONENT + "old", "no target specified"},
        BadCase{"rename to a missing package", HEAD + "[renames.a]\nto = \"b\"\n", "MissingPackageForRename",
                "server sent a broken manifest: missing package for the target of a rename b", ""}),
    [](const testing::TestParamInfo<BadCase>& info) {
      // GoogleTest wants letters, digits and underscores here, so "version 2.0" becomes
      // version_2_0. Names must be unique, so two descriptions may not differ in punctuation
      // alone.
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Names and hashes become file names only later, where each is checked on
// its own; reading a manifest leaves them alone, so that one bad entry
// never blocks the rest of the channel.
TEST(ManifestValidation, NamesAndHashesAreLeftToWhereTheyBecomeFileNames) {
  // The explicit length keeps the embedded zero byte; without it that string would end after "a".
  const std::vector<std::string> bad = {"", ".", "..", "a/b", "/", "a\\b", std::string("a\0b", 3), "a\nb", "a\rb"};
  for (const auto& name : bad) {
    SCOPED_TRACE(testing::PrintToString(name));
    Manifest manifest;
    Targeted targeted;
    targeted.builds[name] = TargetedPackage{PackageBins{"u", name, {}, {}}, {}, {}};
    manifest.packages[name] = Package{"1", targeted};
    // The component points at p itself, whose wildcard build serves any target. The reference
    // therefore resolves, and the odd name is the one thing left for a check to object to.
    manifest.packages["p"] = Package{
        "1", Wildcard{TargetedPackage{PackageBins{"u", std::string(64, 'A'), "x", name}, {Component{"p", name}}, {}}}};
    EXPECT_TRUE(validate_manifest(manifest).has_value());
  }
  // The same through the reader: a/b is a package, .. a target and the hash is in upper case,
  // while ../x resolves through the wildcard of p.
  const std::string text = HEAD + pkg("\"a/b\"", "[pkg.\"a/b\".target.\"..\"]\n" + available_build()) +
                           wildcard_build("available = true\nurl = \"u\"\nhash = \"" + std::string(64, 'A') +
                                          "\"\ncomponents = [{pkg = \"p\", target = \"../x\"}]\n");
  read_ok(text);
}

TEST(ManifestRead, VersionAndDateAloneMakeAnEmptyManifest) {
  Manifest manifest = read_ok(HEAD);
  EXPECT_EQ(manifest.manifest_version, "2");
  EXPECT_EQ(manifest.date, "2026-01-01");
  EXPECT_TRUE(manifest.packages.empty());
  EXPECT_TRUE(manifest.renames.empty());
  EXPECT_TRUE(manifest.reverse_renames.empty());
}

TEST(ManifestRead, WildcardTargetServesEveryTripleAndHidesTheOthers) {
  // The text marks the Windows triple as unavailable, but a "*" table makes the reader drop the
  // triples beside it, so that entry has no effect.
  Manifest manifest =
      read_ok(HEAD + wildcard_build(available_build()) + "[pkg.p.target.x86_64-pc-windows-msvc]\navailable = false\n");
  const Package& package = manifest.packages.at("p");
  ASSERT_TRUE(std::holds_alternative<Wildcard>(package.targets));
  const TargetedPackage& build = std::get<Wildcard>(package.targets).build;
  ASSERT_TRUE(build.bins);
  EXPECT_EQ(build.bins->url, "u");
  for (const std::optional<TargetTriple>& target :
       {std::optional<TargetTriple>(), std::optional<TargetTriple>("x86_64-pc-windows-msvc"),
        std::optional<TargetTriple>("anything")}) {
    auto found = package_target(package, target);
    ASSERT_TRUE(found.has_value());
    // The lookup returns a pointer into the package, compared here by address, so the result must
    // not outlive the manifest.
    EXPECT_EQ(*found, &build);
  }
}

TEST(ManifestRead, StarThatIsNotATableLeavesTheTriples) {
  // A "*" that is no table does not count as a wildcard. Of the three entries just not-a-triple is
  // a table, so one build remains, and its name is not checked for the form of a triple.
  Manifest manifest =
      read_ok(HEAD + pkg("p", "target = {\"*\" = \"x\", not-a-triple = {available = false}, t2 = 5}\n"));
  const auto& package = manifest.packages.at("p");
  ASSERT_TRUE(std::holds_alternative<Targeted>(package.targets));
  const auto& builds = std::get<Targeted>(package.targets).builds;
  ASSERT_EQ(builds.size(), 1u);
  // An unavailable build keeps its entry but has no bins, which sets it apart from a target that
  // is not listed.
  EXPECT_FALSE(builds.at("not-a-triple").bins);
  EXPECT_EQ(package_target(package, std::nullopt).error().message(), "no target specified");
}

TEST(ManifestRead, XzHalfPairIsKeptButNotWritten) {
  // The xz keys are optional: a missing or mistyped one is read as absent, whereas a mistyped url
  // is an error. p lacks the hash, and q has a number in its place.
  Manifest manifest = read_ok(HEAD + wildcard_build(available_build() + "xz_url = \"xz\"\n") +
                              pkg("q", "[pkg.q.target.t]\n" + available_build() + "xz_hash = 5\nxz_url = \"v\"\n"));
  const auto& p = std::get<Wildcard>(manifest.packages.at("p").targets).build.bins;
  EXPECT_EQ(p->xz_url, "xz");
  EXPECT_EQ(p->xz_hash, std::nullopt);
  const auto& q = std::get<Targeted>(manifest.packages.at("q").targets).builds.at("t").bins;
  EXPECT_EQ(q->xz_url, "v");
  EXPECT_EQ(q->xz_hash, std::nullopt);

  // The writer leaves out an xz_url that has no hash, so such a manifest loses the URL on its way
  // through text and does not read back equal.
  Manifest again = read_ok(manifest_to_text(manifest));
  const auto& p2 = std::get<Wildcard>(again.packages.at("p").targets).build.bins;
  EXPECT_EQ(p2->xz_url, std::nullopt);
  EXPECT_EQ(p2->hash, HASH);
}

TEST(ManifestRead, UnavailableBuildIgnoresMalformedComponents) {
  // The lists of an unavailable build must still be arrays, but their elements and the url are not
  // looked at. {x = 1}, {} and url = 1 would each be an error if available were true.
  Manifest manifest =
      read_ok(HEAD + wildcard_build("available = false\ncomponents = [{x = 1}, 3]\nextensions = [{}]\nurl = 1\n"));
  const auto& build = std::get<Wildcard>(manifest.packages.at("p").targets).build;
  EXPECT_FALSE(build.bins);
  EXPECT_TRUE(build.components.empty());
  EXPECT_TRUE(build.extensions.empty());
}

TEST(ManifestRead, ComponentListsKeepFileOrderAndStarMeansNoTarget) {
  // The unavailable build of q for t is enough for that reference to resolve. The 7 is no table
  // and is skipped, the other two stay in file order, and zz resolves through the wildcard of p.
  Manifest manifest =
      read_ok(HEAD + pkg("q", "[pkg.q.target.t]\navailable = false\n") +
              wildcard_build(available_build() + "components = [{pkg = \"q\", target = \"t\"}, 7, {pkg = \"p\", "
                                                 "target = \"*\"}]\nextensions = [{pkg = \"p\", target = \"zz\"}]\n"));
  const auto& build = std::get<Wildcard>(manifest.packages.at("p").targets).build;
  EXPECT_EQ(build.components, (std::vector<Component>{{"q", "t"}, {"p", std::nullopt}}));
  EXPECT_EQ(build.extensions, (std::vector<Component>{{"p", "zz"}}));
  // The way back: an absent target is written as "*", because the reader insists on a target key.
  EXPECT_EQ(component_to_toml(build.components[1]).at("target"), TomlValue("*"));
}

TEST(ManifestRead, RenamesSkipNonTablesAndLastOldNameWinsTheReverseMap) {
  // plain is a string and is skipped. b, a and c all lead to new, which makes three renames, but
  // the reverse map holds one old name for each new one and ends up with c.
  Manifest manifest =
      read_ok(HEAD + pkg("new", "") +
              "[renames]\nplain = \"new\"\nb = {to = \"new\"}\na = {to = \"new\"}\nc = {to = \"new\"}\n");
  EXPECT_EQ(manifest.renames.size(), 3u);
  EXPECT_FALSE(manifest.renames.contains("plain"));
  EXPECT_EQ(manifest.reverse_renames.size(), 1u);
  EXPECT_EQ(manifest.reverse_renames.at("new"), "c");

  // The written text holds the renames alone; reading it derives the reverse map again.
  Manifest again = read_ok(manifest_to_text(manifest));
  EXPECT_TRUE(manifest_eq(again, manifest));
}

TEST(ManifestLookups, RenamesShortNamesAndUnavailableComponents) {
  Manifest manifest = read_ok(HEAD + "[renames.A]\nto = \"B\"\n" + pkg("B", "[pkg.B.target.T]\n" + available_build()) +
                              pkg("C", "[pkg.C.target.T]\navailable = false\n"));
  const Component b{"B", "T"};
  // Names for display go back through the reverse map: B was renamed from A, so its component is
  // shown as A, or as A-T with the target.
  EXPECT_EQ(component_short_name(b, manifest), "A");
  EXPECT_EQ(component_name(b, manifest), "A-T");
  EXPECT_EQ(component_name(Component{"C", std::nullopt}, manifest), "C");
  // This direction leads from the old name to the new one and keeps the target; a component whose
  // package was not renamed gives an empty result.
  EXPECT_EQ(rename_component(manifest, Component{"A", "T"}), b);
  EXPECT_EQ(rename_component(manifest, b), std::nullopt);

  // Three ways to be unavailable, in this order: no such package, no such target in the package,
  // and a build marked unavailable. The fourth entry is available and must be missing from the
  // answer.
  const std::vector<Component> asked = {{"missing", "T"}, {"B", "U"}, {"C", "T"}, b};
  EXPECT_EQ(unavailable_components(manifest, asked), (std::vector<Component>{asked[0], asked[1], asked[2]}));
  EXPECT_TRUE(components_contain(asked, Component{"C", "T"}));
  EXPECT_FALSE(components_contain(asked, Component{"C", std::nullopt}));
  // get_package does not follow renames, so a caller has to map A to B first.
  EXPECT_EQ(get_package(manifest, "A").error().message(), "package not found: 'A'");
}

TEST(ManifestModel, EqualityRules) {
  EXPECT_NE((Component{"p", std::nullopt}), (Component{"p", "t"}));
  EXPECT_EQ((Component{"p", std::nullopt}), (Component{"p", std::nullopt}));

  TargetedPackage with_xz{PackageBins{"u", HASH, "x", XZ_HASH}, {}, {}};
  TargetedPackage without_xz_hash{PackageBins{"u", HASH, "x", std::nullopt}, {}, {}};
  EXPECT_FALSE(targeted_package_eq(with_xz, without_xz_hash));

  // The order of components counts: the same two in another order make the packages unequal.
  TargetedPackage ordered{std::nullopt, {{"a", std::nullopt}, {"b", std::nullopt}}, {}};
  TargetedPackage reversed{std::nullopt, {{"b", std::nullopt}, {"a", std::nullopt}}, {}};
  Targeted one, two;
  one.builds["t"] = ordered;
  two.builds["t"] = reversed;
  EXPECT_NE((Package{"1", one}), (Package{"1", two}));
  EXPECT_NE((Package{"1", one}), (Package{"1", Wildcard{ordered}}));
}

// Two builds of one manifest, filled in opposite orders into maps of
// different sizes.
Manifest rich_manifest(bool reverse) {
  std::vector<std::string> names = {"velkc", "tolva", "velk-std", "velk-docs", "ovd", "velk"};
  if (reverse) std::ranges::reverse(names);
  Manifest manifest;
  manifest.manifest_version = "2";
  manifest.date = "2026-03-04";
  // Room for more entries can give the map another iteration order, on top of the reversed
  // insertion. A writer that followed the map's own order could then give two texts.
  if (reverse) manifest.packages.reserve(101);
  for (const auto& name : names) {
    Targeted targeted;
    std::vector<std::string> triples = {"x86_64-pc-windows-msvc", "i686-pc-windows-msvc", "aarch64-apple-darwin"};
    if (reverse) std::ranges::reverse(triples);
    for (const auto& triple : triples)
      targeted.builds[triple] = TargetedPackage{PackageBins{"https://example.test/" + name + "-" + triple + ".tar.gz",
                                                            HASH, "https://example.test/" + name + ".tar.xz", XZ_HASH},
                                                {},
                                                {}};
    manifest.packages[name] = Package{"1.8.0 (abc 2026-03-04)", targeted};
  }
  // Replaces the entry from the loop. Each reference has to resolve for the validation to pass:
  // velkc, tolva and velk-std have these triples from above, and ovd gets a wildcard.
  manifest.packages["velk"] = Package{
      "1.8.0", Wildcard{TargetedPackage{PackageBins{"u", HASH, std::nullopt, std::nullopt},
                                        {{"velkc", "x86_64-pc-windows-msvc"}, {"tolva", "i686-pc-windows-msvc"}},
                                        {{"velk-std", "aarch64-apple-darwin"}, {"ovd", std::nullopt}}}}};
  manifest.packages["ovd"] = Package{"0.1", Wildcard{TargetedPackage{}}};
  std::vector<std::pair<std::string, std::string>> renames = {
      {"velk-doc", "velk-docs"}, {"old-ovd", "ovd"}, {"ovd-preview", "ovd"}};
  if (reverse) std::ranges::reverse(renames);
  for (const auto& [old_name, new_name] : renames) manifest.renames[old_name] = new_name;
  // Reading derives this map; here it is filled by hand and has to match. old-ovd and ovd-preview
  // both lead to ovd, and the last one wins.
  manifest.reverse_renames = {{"velk-docs", "velk-doc"}, {"ovd", "ovd-preview"}};
  return manifest;
}

TEST(ManifestWrite, EqualManifestsWriteOneTextThatReadsBackEqual) {
  Manifest forward = rich_manifest(false);
  Manifest backward = rich_manifest(true);
  // Equality is settled first; without it, a difference between the two texts would say nothing
  // about the writer.
  ASSERT_TRUE(manifest_eq(forward, backward));
  ASSERT_TRUE(validate_manifest(forward).has_value());

  const std::string text = manifest_to_text(forward);
  EXPECT_EQ(manifest_to_text(backward), text);
  EXPECT_TRUE(manifest_eq(read_ok(text), forward));
}

// Unknown keys are dropped; plain values, then arrays of tables, then
// tables, each in key order.
TEST(ManifestWrite, GoldenText) {
  // The delimiter X is needed because the velk version ends in )", which would close a plain raw
  // string. The keys are out of order on purpose of the comparison: the order in the result has to
  // come from the writer.
  const std::string source = HEAD + R"X(junk = 1
[renames.velk-doc]
to = "velk-docs"
[pkg.velk-docs]
version = "0.1"
[pkg.velk-docs.target."*"]
url = "https://s/docs.tar.gz"
hash = ")X" + HASH + R"X("
available = true
[pkg.velk]
version = "1.8.0 (abc 2026-01-01)"
[pkg.velk.target.x86_64-pc-windows-msvc]
extensions = [{target = "i686-pc-windows-msvc", pkg = "velk-docs"}]
components = [{pkg = "velk-docs", target = "*"}]
xz_url = "https://s/velk.tar.xz"
xz_hash = ")X" + XZ_HASH + R"X("
available = true
url = "https://s/velk.tar.gz"
hash = ")X" + HASH + R"X("
[pkg.velk.target.i686-pc-windows-msvc]
available = false
)X";
  // date sorts before manifest-version, pkg before renames, velk before velk-docs and i686 before
  // x86_64. The "*" key stays quoted, since * is not allowed in a bare TOML key.
  const std::string expected = R"X(date = "2026-01-01"
manifest-version = "2"

[pkg.velk]
version = "1.8.0 (abc 2026-01-01)"

[pkg.velk.target.i686-pc-windows-msvc]
available = false

[pkg.velk.target.x86_64-pc-windows-msvc]
available = true
hash = ")X" + HASH + R"X("
url = "https://s/velk.tar.gz"
xz_hash = ")X" + XZ_HASH + R"X("
xz_url = "https://s/velk.tar.xz"

[[pkg.velk.target.x86_64-pc-windows-msvc.components]]
pkg = "velk-docs"
target = "*"

[[pkg.velk.target.x86_64-pc-windows-msvc.extensions]]
pkg = "velk-docs"
target = "i686-pc-windows-msvc"

[pkg.velk-docs]
version = "0.1"

[pkg.velk-docs.target."*"]
available = true
hash = ")X" + HASH + R"X("
url = "https://s/docs.tar.gz"

[renames.velk-doc]
to = "velk-docs"
)X";
  EXPECT_EQ(manifest_to_text(read_ok(source)), expected);
}

TEST(ManifestWrite, EmptyManifestKeepsEmptyTables) {
  // There are no packages or renames to write, but the text still has to carry version and date,
  // or the reader would refuse it.
  Manifest manifest = read_ok(HEAD);
  Manifest again = read_ok(manifest_to_text(manifest));
  EXPECT_TRUE(manifest_eq(again, manifest));
}

}  // namespace
}  // namespace vizadi::dist
