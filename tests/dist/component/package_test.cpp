/*
 * Writes small installer directories into a scratch folder, opens them as packages and installs
 * their components into a scratch prefix. A test gets a package from open() or
 * open_directory_package(), then hands install() a registry and a Transaction by move; success
 * returns the transaction, and transaction_commit() makes the change final. A failing install
 * takes the transaction with it and rolls it back, so the tests compare snapshots of the prefix
 * taken before and after. The package folder, the prefix and the temporary root lie side by side
 * under one scratch root.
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
  // One name comes twice and one line ends in CRLF, yet two names are expected: duplicates
  // collapse and the carriage return is no part of a name.
  put(dir / "components", "velkc\r\ntolva\nvelkc\n");
  // White space around the number is dropped, Unicode spaces included, so a no-break space before
  // the 3 and an em space after it still open. What remains is compared as text: 03 is refused
  // although it is the same number, and an empty file gives an error that ends after the colon.
  for (const auto& c : {Case{"3\r\n", ""}, Case{" 3 ", ""}, Case{"\u00a03\u2003\n", ""},
                        Case{"03", "unsupported installer version: 03"}, Case{"", "unsupported installer version: "}}) {
    SCOPED_TRACE(c.version);
    spit(dir / "velk-installer-version", c.version);
    auto package = open_directory_package(dir);
    if (c.error.empty()) {
      ASSERT_TRUE(package) << package.error().message();
      EXPECT_EQ(sorted_components(*package), (std::vector<std::string>{"tolva", "velkc"}));
      EXPECT_FALSE(package->copy());
    } else {
      ASSERT_FALSE(package);
      EXPECT_EQ(package.error().message(), c.error);
    }
  }
  spit(dir / "velk-installer-version", "3");
  spit(dir / "components", "");
  EXPECT_TRUE(open_directory_package(dir).value().components().empty());

  // The order of removal tells the order of reading: with the version in place the components file
  // is blamed, and with both gone the version file is, so the version is read first.
  fs::remove(dir / "components");
  EXPECT_EQ(open_directory_package(dir).error().message(),
            "could not read package components file: '" + (dir / "components").string() + "'");
  fs::remove(dir / "velk-installer-version");
  EXPECT_EQ(open_directory_package(dir).error().message(),
            "could not read installer version file: '" + (dir / "velk-installer-version").string() + "'");
}

TEST_F(PackageTest, TheBarePackageNameStandsInForTheFullName) {
  auto package = open({.components = {{.name = "velk-std", .files = {{"lib/std.rlib", "std"}}}}});
  // The second argument is a fallback name. The full name is not listed, so it is found through
  // velk-std and not found when the fallback is missing or is velkc.
  EXPECT_TRUE(package.contains(full, "velk-std"));
  EXPECT_TRUE(package.contains("velk-std", std::nullopt));
  EXPECT_FALSE(package.contains(full, std::nullopt));
  EXPECT_FALSE(package.contains(full, "velkc"));

  // The files come from the velk-std folder, but the registry line and the manifest file carry the
  // full name that was asked for.
  auto tx = package.install(registry(), full, "velk-std", transaction());
  ASSERT_TRUE(tx) << tx.error().message();
  transaction_commit(std::move(*tx));
  EXPECT_EQ(slurp(prefix_dir / "lib/std.rlib"), "std");
  EXPECT_EQ(slurp(prefix_dir / "lib/velklib/components"), full + "\n");
  EXPECT_EQ(slurp(prefix_dir / "lib/velklib" / ("manifest-" + full)), "file:lib/std.rlib\n");
  // Moved, not copied.
  EXPECT_FALSE(fs::exists(dir / "velk-std/lib/std.rlib"));
}

TEST_F(PackageTest, TheFullNameWinsWhenBothAreListed) {
  auto package = open({.components = {{.name = "velk-std", .files = {{"lib/std.rlib", "bare"}}},
                                      {.name = full, .files = {{"lib/std.rlib", "full"}}}}});
  auto tx = package.install(registry(), full, "velk-std", transaction());
  ASSERT_TRUE(tx) << tx.error().message();
  // Read before a commit: install() has already put the file in place, and tx can still undo it.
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
  test_support::write_installer_dir({.components = {{.name = "velkc",
                                                     .files = {{"bin/velkc", "elf", 0755}, {"share/doc/a", "a"}},
                                                     .manifest_lines = {"file:bin/velkc", "dir:share/doc"}}}},
                                    dir);
  Tree package_before = snapshot(dir);
  // Built directly, with the names given and true for copying, as opening a directory yields a
  // package that moves its files.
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
  // The corrupt rows have a line that is empty, of an unknown kind or with a path that leaves the
  // prefix, or a component name that does so. The conflict row meets share/doc, which the prefix
  // already holds; the missing part is listed but not in the package.
  const Case cases[] = {
      {"empty line",
       {.name = "velkc", .files = {{"bin/velkc", ""}}, .manifest_lines = {"file:bin/velkc", ""}},
       corrupt},
      {"other kind", {.name = "velkc", .files = {{"bin/velkc", ""}}, .manifest_lines = {"link:bin/velkc"}}, corrupt},
      {"parent component",
       {.name = "velkc", .files = {{"bin/velkc", ""}}, .manifest_lines = {"file:bin/../../x"}},
       corrupt},
      {"absolute", {.name = "velkc", .manifest_lines = {"dir:/etc"}}, corrupt},
      {"directory conflict",
       {.name = "velkc", .files = {{"share/doc/b", ""}}, .manifest_lines = {"dir:share/doc"}},
       "failed to install component: 'velkc', detected conflict: '\"share/doc\"'"},
      {"missing part", {.name = "velkc", .manifest_lines = {"file:bin/velkc"}}, "could not rename component file from"},
      {"unsafe name", {.name = "../velkc"}, "component manifest for '../velkc' is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(prefix_dir);
    fs::remove_all(dir);
    put(prefix_dir / "share/doc/a", "a");
    Tree before = snapshot(prefix_dir);
    auto package = open({.components = {{.name = "tolva", .files = {{"bin/tolva", "tolva"}}}, c.component}});
    // This install succeeds and passes its transaction on, so the failure that follows has two
    // components to undo.
    auto tx = package.install(registry(), "tolva", std::nullopt, transaction());
    ASSERT_TRUE(tx);
    seen.clear();
    auto r = package.install(registry(), c.component.name, std::nullopt, std::move(*tx));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_EQ(texts(), std::vector<std::string>{"rolling back changes"});
    Tree after = snapshot(prefix_dir);
    // Folders are left out on both sides: the check covers files and links, and says nothing of
    // folders that a roll-back leaves.
    std::erase_if(after, [](const auto& entry) { return entry.second == "<dir>"; });
    std::erase_if(before, [](const auto& entry) { return entry.second == "<dir>"; });
    EXPECT_EQ(after, before);
    EXPECT_TRUE(tmp_is_empty());
  }
  // From toolchain/bin, ../../x would have been x beside the prefix.
  EXPECT_FALSE(fs::exists(root / "x"));
}

// Files whose folder the prefix lacks may move with that folder in one
// change; whichever way they move, the prefix gets the listed files alone,
// a conflict is the one it was, and a roll-back leaves the prefix as it was.
TEST_F(PackageTest, OnlyListedFilesReachThePrefixWhetherTheirFolderMovesWholeOrNot) {
  struct Case {
    const char* what;
    std::vector<std::string> listed;
    std::vector<std::string> unlisted;  // put into the unpacked folder too; "x/" is an empty folder
    std::vector<std::string> before;    // files of the prefix before the install
    std::string conflict;               // the error's start; empty: installs
  };
  // Moving share/doc whole would carry an unlisted file or empty folder along, so those rows must
  // keep it behind. In the fourth row the prefix has share but not share/new; in the last, share
  // is a file, so share/doc cannot be made.
  const Case cases[] = {
      {"a new folder", {"share/doc/a", "share/doc/sub/b", "share/c"}, {}, {}, ""},
      {"an unlisted file beside them", {"share/doc/a", "share/c"}, {"share/doc/extra"}, {}, ""},
      {"an unlisted empty folder", {"share/doc/a"}, {"share/doc/empty/"}, {}, ""},
      {"a folder the prefix has", {"share/doc/a", "share/new/b"}, {}, {"share/keep"}, ""},
      {"listed twice",
       {"share/doc/a", "share/doc/b", "share/doc/a"},
       {},
       {},
       "failed to install component: 'velkc', detected conflict: '\"share/doc/a\"'"},
      {"a file where a folder goes", {"share/doc/a"}, {}, {"share"}, "could not create component directory: '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(prefix_dir);
    fs::remove_all(dir);
    for (const auto& file : c.before) put(prefix_dir / file, "old " + file);
    const Tree before = snapshot(prefix_dir);
    MockComponent component{.name = "velkc"};
    for (const auto& file : c.listed) {
      // A path listed twice gets two manifest lines, and the second finds the first one's file in
      // the way.
      component.files.push_back({file, "new " + file});
      component.manifest_lines.push_back("file:" + file);
    }
    test_support::write_installer_dir({.components = {component}}, dir);
    for (const auto& extra : c.unlisted) {
      if (extra.ends_with('/'))
        fs::create_directories(dir / "velkc" / extra);
      else
        put(dir / "velkc" / extra, "unlisted");
    }
    auto package = open_directory_package(dir).value();

    auto tx = package.install(registry(), "velkc", std::nullopt, transaction());
    if (!c.conflict.empty()) {
      ASSERT_FALSE(tx);
      EXPECT_TRUE(tx.error().message().starts_with(c.conflict)) << tx.error().message();
      Tree after = snapshot(prefix_dir);
      std::erase_if(after, [](const auto& entry) { return entry.second == "<dir>"; });
      Tree files_before = before;
      std::erase_if(files_before, [](const auto& entry) { return entry.second == "<dir>"; });
      EXPECT_EQ(after, files_before);
      continue;
    }
    ASSERT_TRUE(tx) << tx.error().message();
    transaction_commit(std::move(*tx));
    Tree files;
    // The registry's own files and the folders are skipped; what is left must equal the expected
    // map exactly, so an unlisted file would fail as an extra key.
    for (const auto& [path, content] : snapshot(prefix_dir))
      if (content != "<dir>" && !path.starts_with("lib/velklib")) files[path] = content;
    Tree expected;
    for (const auto& file : c.before) expected[file] = "old " + file;
    for (const auto& file : c.listed) expected[file] = "new " + file;
    EXPECT_EQ(files, expected);
    // Folders were skipped above, so an empty one that came along is found here by its path.
    for (const auto& extra : c.unlisted) EXPECT_FALSE(fs::exists(prefix_dir / extra)) << extra;
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(PackageTest, AnUnlistedNameWithoutShortNameStillTriesItsFolder) {
  auto package = open({.components = {{.name = "tolva"}}});
  EXPECT_FALSE(package.contains("velkc", std::nullopt));
  // contains() said no, yet install() does not stop at that: it goes to the folder of that name
  // and fails when its manifest cannot be read, which rolls back too.
  auto r = package.install(registry(), "velkc", std::nullopt, transaction());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "could not read package manifest file: '" + (dir / "velkc" / "manifest.in").string() + "'");
  EXPECT_EQ(texts(), std::vector<std::string>{"rolling back changes"});
}

}  // namespace
}  // namespace component_tests
