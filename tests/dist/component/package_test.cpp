/*
 * Tests a component package that lies unpacked in a directory. Opening it checks the version file
 * and reads the component names; installing a component reads the manifest.in in its folder and
 * places the listed parts through a transaction. The fixture writes a mock installer to disk and
 * opens it, and the tests install from it into the scratch prefix. The transaction is moved into
 * each install and comes back on success, so several installs can share one, and a failure rolls
 * all of them back.
 */
#include "src/dist/component/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dist/component/prefix_fixture.h"
#include "tests/support/mock_dist.h"

namespace component_tests {
namespace {

using namespace vizadi;
using namespace vizadi::dist::component;
using test_support::MockComponent;
using test_support::MockInstaller;

// The name with the target in it, as opposed to the bare "velk-std" that tests pass as the short
// name.
const std::string full = "velk-std-x86_64-pc-windows-msvc";

class PackageTest : public PrefixTest {
 protected:
  fs::path dir = root / "package";

  DirectoryPackage open(const MockInstaller& installer) {
    test_support::write_installer_dir(installer, dir);
    auto package = open_directory_package(dir);
    EXPECT_TRUE(package) << package.error().message();
    return std::move(*package);
  }
  InstalledComponents registry() { return open_installed_components(prefix).value(); }
  // Sorted so that the comparison does not depend on the order in which the package gives its
  // names.
  std::vector<std::string> sorted_components(const ComponentPackage& package) {
    auto names = package.components();
    std::ranges::sort(names);
    return names;
  }
};

TEST_F(PackageTest, OpeningChecksTheVersionAndReadsTheNames) {
  struct Case {
    std::string version;
    std::string error;  // empty: opens
  };
  // The name velkc stands here twice, once with CR LF, yet is expected only once among the
  // components.
  put(dir / "components", "velkc\r\ntolva\nvelkc\n");
  // Whitespace around the version is trimmed, Unicode spaces such as U+00A0 and U+2003 included.
  // What is left is compared as text, not as a number, so "03" is refused, and an empty file is
  // reported with nothing after the colon.
  for (const auto& c : {Case{"3\r\n", ""}, Case{" 3 ", ""}, Case{"\u00a03\u2003\n", ""},
                        Case{"03", "unsupported installer version: 03"},
                        Case{"", "unsupported installer version: "}}) {
    SCOPED_TRACE(c.version);
    spit(dir / "velk-installer-version", c.version);
    auto package = open_directory_package(dir);
    if (c.error.empty()) {
      ASSERT_TRUE(package) << package.error().message();
      EXPECT_EQ(sorted_components(*package), (std::vector<std::string>{"tolva", "velkc"}));
      // A package opened this way moves its files when it installs; copying has to be asked for
      // through the constructor.
      EXPECT_FALSE(package->copy());
    } else {
      ASSERT_FALSE(package);
      EXPECT_EQ(package.error().message(), c.error);
    }
  }
  spit(dir / "velk-installer-version", "3");
  spit(dir / "components", "");
  EXPECT_TRUE(open_directory_package(dir).value().components().empty());

  fs::remove(dir / "components");
  EXPECT_EQ(open_directory_package(dir).error().message(),
            "could not read package components file: '" + (dir / "components").string() + "'");
  // Now both files are missing and the error names the version file, which shows that it is read
  // before the component list.
  fs::remove(dir / "velk-installer-version");
  EXPECT_EQ(open_directory_package(dir).error().message(),
            "could not read installer version file: '" + (dir / "velk-installer-version").string() + "'");
}

TEST_F(PackageTest, TheBarePackageNameStandsInForTheFullName) {
  auto package = open({.components = {{.name = "velk-std", .files = {{"lib/std.rlib", "std"}}}}});
  // The package lists only the bare name, so the full name is accepted only together with the
  // short name that matches the list.
  EXPECT_TRUE(package.contains(full, "velk-std"));
  EXPECT_TRUE(package.contains("velk-std", std::nullopt));
  EXPECT_FALSE(package.contains(full, std::nullopt));
  EXPECT_FALSE(package.contains(full, "velkc"));

  auto tx = package.install(registry(), full, "velk-std", transaction());
  ASSERT_TRUE(tx) << tx.error().message();
  transaction_commit(std::move(*tx));
  EXPECT_EQ(slurp(prefix_dir / "lib/std.rlib"), "std");
  // The parts came from the folder with the bare name, but the list and the manifest's file name
  // use the full name, which a later uninstall has to go by.
  EXPECT_EQ(slurp(prefix_dir / "lib/velklib/components"), full + "\n");
  EXPECT_EQ(slurp(prefix_dir / "lib/velklib" / ("manifest-" + full)), "file:lib/std.rlib\n");
  // Moved, not copied.
  EXPECT_FALSE(fs::exists(dir / "velk-std/lib/std.rlib"));
}

TEST_F(PackageTest, TheFullNameWinsWhenBothAreListed) {
  // Both components bring the same path with different content, so the installed text tells which
  // folder was used.
  auto package = open({.components = {{.name = "velk-std", .files = {{"lib/std.rlib", "bare"}}},
                                      {.name = full, .files = {{"lib/std.rlib", "full"}}}}});
  auto tx = package.install(registry(), full, "velk-std", transaction());
  ASSERT_TRUE(tx) << tx.error().message();
  // Read before any commit: parts are already in place while the transaction is open, and this one
  // is rolled back when the test ends.
  EXPECT_EQ(slurp(prefix_dir / "lib/std.rlib"), "full");
}

TEST_F(PackageTest, AnEmptyManifestStillRegisters) {
  auto package = open({.components = {{.name = "velk-docs"}}});
  auto tx = package.install(registry(), "velk-docs", std::nullopt, transaction());
  ASSERT_TRUE(tx) << tx.error().message();
  transaction_commit(std::move(*tx));
  EXPECT_EQ(snapshot(prefix_dir / "lib/velklib"),
            (Tree{{"components", "velk-docs\n"}, {"manifest-velk-docs", ""}, {"velk-installer-version", "3"}}));
}

TEST_F(PackageTest, CopyingLeavesThePackageAsItWas) {
  // One part is a file and the other a directory, so both ways of copying are covered.
  test_support::write_installer_dir(
      {.components = {{.name = "velkc", .files = {{"bin/velkc", "elf", 0755}, {"share/doc/a", "a"}},
                       .manifest_lines = {"file:bin/velkc", "dir:share/doc"}}}},
      dir);
  Tree package_before = snapshot(dir);
  // Built directly, with the names given by hand and the last argument asking for copies, because
  // the fixture's open would return a package that moves its files.
  DirectoryPackage package(dir, {"velkc"}, true);
  auto tx = package.install(registry(), "velkc", std::nullopt, transaction());
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_EQ(snapshot(dir), package_before);
  EXPECT_EQ(slurp(prefix_dir / "share/doc/a"), "a");
  EXPECT_EQ(fs::status(prefix_dir / "bin/velkc").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// Every failure rolls back the whole transaction, the components installed
// through it before included.
TEST_F(PackageTest, FailedInstallsRollBackEverything) {
  struct Case {
    const char* what;
    MockComponent component;
    std::string message;
  };
  const std::string corrupt = "component manifest for 'velkc' is corrupt";
  const Case cases[] = {
      {"empty line", {.name = "velkc", .files = {{"bin/velkc", ""}}, .manifest_lines = {"file:bin/velkc", ""}}, corrupt},
      {"other kind", {.name = "velkc", .files = {{"bin/velkc", ""}}, .manifest_lines = {"link:bin/velkc"}}, corrupt},
      {"parent component", {.name = "velkc", .files = {{"bin/velkc", ""}}, .manifest_lines = {"file:bin/../../x"}},
       corrupt},
      {"absolute", {.name = "velkc", .manifest_lines = {"dir:/etc"}}, corrupt},
      {"directory conflict", {.name = "velkc", .files = {{"share/doc/b", ""}}, .manifest_lines = {"dir:share/doc"}},
       "failed to install component: 'velkc', detected conflict: '\"share/doc\"'"},
      {"missing part", {.name = "velkc", .manifest_lines = {"file:bin/velkc"}}, "could not rename component file from"},
      {"unsafe name", {.name = "../velkc"}, "component manifest for '../velkc' is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(prefix_dir);
    fs::remove_all(dir);
    // This file makes share/doc exist beforehand, so the part "dir:share/doc" conflicts although
    // the package brings only share/doc/b.
    put(prefix_dir / "share/doc/a", "a");
    Tree before = snapshot(prefix_dir);
    // The component tolva goes through the same transaction first, so the rollback has earlier
    // work to undo.
    auto package = open({.components = {{.name = "tolva", .files = {{"bin/tolva", "tolva"}}}, c.component}});
    auto tx = package.install(registry(), "tolva", std::nullopt, transaction());
    ASSERT_TRUE(tx);
    // Cleared so that the check below counts only messages of the failing install.
    seen.clear();
    auto r = package.install(registry(), c.component.name, std::nullopt, std::move(*tx));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_EQ(texts(), std::vector<std::string>{"rolling back changes"});
    Tree after = snapshot(prefix_dir);
    // Directory entries are dropped from both trees, so the comparison is about files and their
    // content.
    std::erase_if(after, [](const auto& entry) { return entry.second == "<dir>"; });
    std::erase_if(before, [](const auto& entry) { return entry.second == "<dir>"; });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(tmp_is_empty());
  }
  // Where "file:bin/../../x" would have landed: one step up cancels bin and the next leaves the
  // prefix for root.
  EXPECT_FALSE(fs::exists(root / "x"));
}

TEST_F(PackageTest, AnUnlistedNameWithoutShortNameStillTriesItsFolder) {
  auto package = open({.components = {{.name = "tolva"}}});
  EXPECT_FALSE(package.contains("velkc", std::nullopt));
  // Not being listed does not stop the install by itself. The component's own folder is tried, and
  // the failure comes from reading its manifest.in.
  auto r = package.install(registry(), "velkc", std::nullopt, transaction());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "could not read package manifest file: '" + (dir / "velkc" / "manifest.in").string() + "'");
  EXPECT_EQ(texts(), std::vector<std::string>{"rolling back changes"});
}

}  // namespace
}  // namespace component_tests
