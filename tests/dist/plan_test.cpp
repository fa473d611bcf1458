/*
 * Tests the planning of a toolchain update: which components are uninstalled, installed and listed
 * afterwards. manifest_of expands a short Channel into a manifest, prepare writes a case's old
 * state to disk, plan_update turns both into a plan, and check_plan accepts or refuses it. Cases
 * of one loop share the same prefix, so the files of the last one are removed before the next.
 */
#include "src/dist/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/dist/manifest_toml.h"
#include "src/dist/prefix_metadata.h"
#include "tests/dist/component/prefix_fixture.h"

namespace component_tests {
namespace {

using namespace vizadi;
using namespace vizadi::dist;
using component::InstalledComponents;
using Components = std::vector<Component>;

const std::string T = "x86_64-pc-windows-msvc";
const std::string hash(64, 'a');

Component c(const std::string& pkg) { return {pkg, T}; }
const Component velkc = c("velkc"), tolva = c("tolva"), std_lib = c("velk-std");
const Component docs = c("velk-docs"), analyzer = c("velk-analyzer"), old_analysis = c("velk-analysis");
const Component src{"velk-src", std::nullopt};
const Component gone = c("velk-gone");

// A channel in brief: the velk build's lists, renames (old, new) and the
// packages whose build is not available.
struct Channel {
  // The defaults form a complete channel, so a case names only what it changes: {.components =
  // {velkc, std_lib}} keeps the date and the extensions, and lacks tolva alone.
  std::string date = "2026-01-01";
  Components components = {velkc, tolva, std_lib};
  Components extensions = {docs, src, analyzer};
  std::vector<std::pair<std::string, std::string>> renames = {};
  std::vector<std::string> unavailable = {};
};

// Availability is expressed by bins alone: an unavailable build has none, yet its package still
// stands in the manifest.
TargetedPackage build_of(bool available) {
  TargetedPackage build;
  if (available) build.bins = PackageBins{"https://example.invalid/p.tar.gz", hash, std::nullopt, std::nullopt};
  return build;
}

// The velk package carries both lists and stays available; each listed component also gets a
// package of its own. One that is in both lists is written twice with the same value, as
// velk-analyzer is when a case adds it to the components while the default extensions still hold
// it.
Manifest manifest_of(const Channel& ch) {
  Manifest m{"2", ch.date, {}, {}, {}};
  TargetedPackage velk = build_of(true);
  velk.components = ch.components;
  velk.extensions = ch.extensions;
  m.packages["velk"] = Package{"1.9.0", Targeted{{{T, velk}}}};
  for (const auto* list : {&ch.components, &ch.extensions}) {
    for (const auto& comp : *list) {
      bool available = true;
      for (const auto& name : ch.unavailable) available = available && name != comp.pkg;
      auto build = build_of(available);
      // A component with a target is stored under that target, one without as a wildcard build:
      // velkc under T, velk-src as Wildcard.
      m.packages[comp.pkg] =
          comp.target ? Package{"1.9.0", Targeted{{{*comp.target, build}}}} : Package{"1.9.0", Wildcard{build}};
    }
  }
  for (const auto& [from, to] : ch.renames) {
    m.renames[from] = to;
    m.reverse_renames[to] = from;
  }
  return m;
}

// One row of the table: state on disk, request and expected outcome. An omitted list expects an
// empty one, and lists are compared as vectors, so order and repeats count. With refused set, the
// three result lists are not compared.
struct PlanCase {
  const char* name;
  std::optional<Components> old_list = {};  // the dist config; none for a fresh prefix
  std::optional<Channel> installed = {};    // the installed manifest
  Channel next;
  Changes changes = {};
  bool force = false;
  Components uninstall = {}, install = {}, final_list = {};
  std::optional<Components> refused = {};  // RequestedComponentsUnavailable's list
  std::vector<std::string> notes = {};
};

const Components base = {velkc, tolva, std_lib};
Components plus(Components list, const Components& more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}
const Channel same;  // the channel the "installed" cases also have installed
// Differs from same by its date alone, which is enough for a full reinstall: with base and docs
// installed, all four are uninstalled and installed again.
const Channel newer{.date = "2026-02-01"};

// Rows are built at run time in order of definition, so the constants they use must stand above,
// and their initializers must follow PlanCase's field order. With velk-gone listed twice, two
// notes but one uninstall are expected. The last rows mark the limit of force: it lets an
// unavailable extension through, but not a build that lacks velkc or tolva.
const PlanCase plan_cases[] = {
    {.name = "fresh install", .next = same, .install = base, .final_list = base},
    {.name = "fresh install with an extension",
     .next = same,
     .changes = {{docs}, {}},
     .install = plus(base, {docs}),
     .final_list = plus(base, {docs})},
    {.name = "new manifest reinstalls everything",
     .old_list = plus(base, {docs}),
     .installed = same,
     .next = newer,
     .uninstall = plus(base, {docs}),
     .install = plus(base, {docs}),
     .final_list = plus(base, {docs})},
    {.name = "dist config without installed manifest reinstalls",
     .old_list = base,
     .next = same,
     .uninstall = base,
     .install = base,
     .final_list = base},
    {.name = "same manifest adds only the extension",
     .old_list = base,
     .installed = same,
     .next = same,
     .changes = {{src}, {}},
     .install = {src},
     .final_list = plus(base, {src})},
    {.name = "same manifest, extension already installed",
     .old_list = plus(base, {docs}),
     .installed = same,
     .next = same,
     .changes = {{docs}, {}},
     .final_list = plus(base, {docs}),
     .notes = {"component 'velk-docs' for target '" + T + "' is up to date"}},
    {.name = "same manifest removes only the extension",
     .old_list = plus(base, {docs, src}),
     .installed = same,
     .next = same,
     .changes = {{}, {docs}},
     .uninstall = {docs},
     .final_list = plus(base, {src})},
    {.name = "same manifest, nothing asked", .old_list = base, .installed = same, .next = same, .final_list = base},
    {.name = "renamed component follows its new name",
     .old_list = plus(base, {old_analysis}),
     .installed = same,
     .next = {.date = "2026-02-01", .renames = {{"velk-analysis", "velk-analyzer"}}},
     .uninstall = plus(base, {old_analysis}),
     .install = plus(base, {analyzer}),
     .final_list = plus(base, {analyzer})},
    {.name = "renamed into a build component stands once",
     .old_list = plus(base, {old_analysis}),
     .next = {.components = plus(base, {analyzer}), .renames = {{"velk-analysis", "velk-analyzer"}}},
     .uninstall = plus(base, {old_analysis}),
     .install = plus(base, {analyzer}),
     .final_list = plus(base, {analyzer})},
    {.name = "dropped extension on a new manifest",
     .old_list = plus(base, {gone}),
     .installed = same,
     .next = newer,
     .uninstall = plus(base, {gone}),
     .install = base,
     .final_list = base,
     .notes = {"component 'velk-gone' is not available anymore on target '" + T + "'"}},
    {.name = "dropped extension on the same manifest is uninstalled once",
     .old_list = plus(base, {gone, gone}),
     .installed = same,
     .next = same,
     .uninstall = {gone},
     .final_list = base,
     .notes = {"component 'velk-gone' is not available anymore on target '" + T + "'",
               "component 'velk-gone' is not available anymore on target '" + T + "'"}},
    {.name = "an old component listed twice stands once",
     .old_list = plus(base, {docs, docs}),
     .installed = same,
     .next = same,
     .final_list = plus(base, {docs})},
    {.name = "a build without tolva is refused",
     .next = {.components = {velkc, std_lib}},
     .refused = Components{tolva}},
    {.name = "a build without tolva is refused when forced too",
     .next = {.components = {std_lib}},
     .force = true,
     .refused = Components{velkc, tolva}},
    {.name = "an unavailable extension is refused",
     .next = {.unavailable = {"velk-docs"}},
     .changes = {{docs}, {}},
     .refused = Components{docs}},
    {.name = "an unavailable extension is planned when forced",
     .next = {.unavailable = {"velk-docs"}},
     .changes = {{docs}, {}},
     .force = true,
     .install = plus(base, {docs}),
     .final_list = plus(base, {docs})},
};

class PlanTest : public PrefixTest {
 protected:
  InstalledComponents components{prefix};

  // Writes only the files that a case has: without old_list there is no dist config, and the
  // prefix counts as fresh. It removes nothing, so the caller clears lib first.
  void prepare(const PlanCase& tc) {
    if (tc.old_list) put(prefix.manifest_file(DIST_CONFIG_FILE), dist_config_to_text(*tc.old_list));
    if (tc.installed) put(prefix.manifest_file(INSTALLED_MANIFEST_FILE), manifest_to_text(manifest_of(*tc.installed)));
  }
};

TEST_F(PlanTest, Table) {
  for (const auto& tc : plan_cases) {
    SCOPED_TRACE(tc.name);
    // A dist config left by the previous case would turn a fresh install into an update. Removing
    // a folder that does not exist is no error.
    fs::remove_all(prefix_dir / "lib");
    // Notes are compared as a whole list, so those of earlier cases must go.
    seen.clear();
    prepare(tc);
    auto manifest = manifest_of(tc.next);
    auto plan = plan_update(components, T, manifest, tc.changes, notify);
    // Planning has to succeed for refused rows too, since the refusal comes from check_plan.
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(texts(), tc.notes);
    auto checked = check_plan(*plan, manifest, T, tc.force, "stable-" + T);
    if (tc.refused) {
      ASSERT_FALSE(checked);
      const auto* refusal = checked.error().kind().get<kind::RequestedComponentsUnavailable>();
      ASSERT_NE(refusal, nullptr) << checked.error().message();
      EXPECT_EQ(refusal->components(), *tc.refused);
      EXPECT_EQ(refusal->toolchain(), "stable-" + T);
      continue;
    }
    EXPECT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(plan->uninstall_list, tc.uninstall);
    EXPECT_EQ(plan->install_list, tc.install);
    EXPECT_EQ(plan->final_list, tc.final_list);
  }
}

// These requests end in a thrown Panic, not in an error result. The rows also fix which check
// speaks first: on a fresh prefix, removing docs, a known extension, gives the fresh-install
// message, but removing velk-gone gives the missing-extension one.
TEST_F(PlanTest, InvalidChangesAreInvariantFailures) {
  const struct {
    std::optional<Components> old_list;
    Changes changes;
    const char* message;
  } cases[] = {
      {base, {{gone}, {}}, "package must contain extension to add"},
      {base, {{docs}, {docs}}, "can't both add and remove extensions"},
      {base, {{}, {gone}}, "package must contain extension to remove"},
      {base, {{}, {docs}}, "removing package that isn't installed"},
      {std::nullopt, {{}, {docs}}, "removing extension on fresh install?"},
      {std::nullopt, {{}, {gone}}, "package must contain extension to remove"},
  };
  auto manifest = manifest_of(same);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.message);
    fs::remove_all(prefix_dir / "lib");
    if (tc.old_list) put(prefix.manifest_file(DIST_CONFIG_FILE), dist_config_to_text(*tc.old_list));
    try {
      (void)plan_update(components, T, manifest, tc.changes, notify);
      // Reached only when nothing was thrown; without it such a row would pass unnoticed.
      ADD_FAILURE() << "no invariant failure";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), tc.message);
    }
  }
}

TEST_F(PlanTest, ManifestWithoutVelkOrItsTargetFails) {
  auto manifest = manifest_of(same);
  // The manifest still has velk here, built for T only, so just the target is missing. The erase
  // below alters the same manifest and has to come after this call.
  auto no_target = plan_update(components, "i686-pc-windows-msvc", manifest, {}, notify);
  ASSERT_FALSE(no_target);
  EXPECT_NE(no_target.error().message().find("target 'i686-pc-windows-msvc' not found"), std::string::npos);
  manifest.packages.erase("velk");
  auto no_velk = plan_update(components, T, manifest, {}, notify);
  ASSERT_FALSE(no_velk);
  EXPECT_EQ(no_velk.error().message(), "package not found: 'velk'");
}

TEST_F(PlanTest, UnreadableMetadataFailsThePlan) {
  auto manifest = manifest_of(same);
  // A config that is present but unsupported must fail the plan, not count as absent and lead to a
  // fresh install.
  put(prefix.manifest_file(DIST_CONFIG_FILE), "config_version = \"7\"\n");
  EXPECT_FALSE(plan_update(components, T, manifest, {}, notify));
  // A readable config replaces the bad one, so that the second failure comes from the installed
  // manifest.
  put(prefix.manifest_file(DIST_CONFIG_FILE), dist_config_to_text(base));
  put(prefix.manifest_file(INSTALLED_MANIFEST_FILE), "manifest-version = \"1\"\n");
  EXPECT_FALSE(plan_update(components, T, manifest, {}, notify));
}

TEST(InstallerComponentName, PackageAndTarget) {
  // With a target the name is package, dash, target; without one it is the bare package.
  EXPECT_EQ(installer_component_name(velkc), "velkc-" + T);
  EXPECT_EQ(installer_component_name(src), "velk-src");
}

}  // namespace
}  // namespace component_tests
