#include "src/dist/manifestation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "src/dist/manifest_lookup.h"
#include "src/dist/manifest_toml.h"
#include "src/dist/prefix_metadata.h"
#include "tests/dist/component/prefix_fixture.h"
#include "tests/support/mock_dist.h"

namespace component_tests {
namespace {

using namespace vizadi;
using namespace vizadi::dist;
using component::InstalledComponents;
using test_support::MockBuild;
using test_support::MockChannel;
using test_support::MockFile;
using Components = std::vector<Component>;

// The constants below copy T while they are initialised, which happens in order of declaration, so
// T has to stay above them.
const std::string T = "x86_64-pc-windows-msvc";
const Component velkc{"velkc", T}, tolva{"tolva", T}, std_lib{"velk-std", T}, docs{"velk-docs", T};
const Component analysis{"velk-analysis", T}, analyzer{"velk-analyzer", T};
// The order matters: the expected notifications, registry lines and config entries follow it, and
// the bad-entry cases reach velk-std as element 2 of the build's components.
const Components base = {velkc, tolva, std_lib};

// Each package of the mock channel holds one file, whose content names the
// package and the version.
struct PackageFile {
  std::string pkg;
  std::string path;
  std::vector<std::string> dirs;  // the folders it needs in the prefix
};
// Lists every folder a file needs except lib and lib/velklib, which layout() adds for any install.
// snapshot() reports folders too, so one left out here would show up as a difference.
const std::vector<PackageFile> package_files = {
    {"velkc", "bin/velkc.exe", {"bin"}},
    {"tolva", "bin/tolva.exe", {"bin"}},
    {"velk-std", "lib/velklib/" + T + "/lib/libstd.vlib", {"lib/velklib/" + T, "lib/velklib/" + T + "/lib"}},
    {"velk-docs", "share/doc/velk/index.html", {"share", "share/doc", "share/doc/velk"}},
    {"velk-analysis", "bin/velk-analysis.exe", {"bin"}},
};

// The velk build's three components and two extensions; `renamed`
// publishes "velk-analysis" as "velk-analyzer".
MockChannel channel(const std::string& date, const std::string& version, bool renamed = false) {
  // Only the published name changes. The file path and content below still use file.pkg, so the
  // renamed package ships bin/velk-analysis.exe holding "velk-analysis 2.0.0" for version 2.0.0.
  auto published = [&](const std::string& pkg) { return renamed && pkg == "velk-analysis" ? "velk-analyzer" : pkg; };
  MockChannel ch{.name = "stable", .date = date};
  // The velk package carries no files itself. Its build names the components and extensions, and
  // each of those is a package of its own, added by the loop below.
  ch.packages.push_back(
      {"velk", version, {{.target = T, .components = base, .extensions = {docs, {published(analysis.pkg), T}}}}});
  for (const auto& file : package_files)
    ch.packages.push_back(
        {published(file.pkg), version, {{.target = T, .files = {{file.path, file.pkg + " " + version}}}}});
  if (renamed) ch.renames = {{"velk-analysis", "velk-analyzer"}};
  return ch;
}

// Gives one "pkg-target" line for each component, such as "velkc-x86_64-pc-windows-msvc". The
// target is dereferenced unchecked, so every component passed in must have one.
std::string registry_lines(const Components& list) {
  std::string text;
  for (const auto& c : list) text += c.pkg + "-" + *c.target + "\n";
  return text;
}

// Fixture that adds a mock server, a download cache and the update call to the prefix of
// PrefixTest. Members are initialised in order of declaration, so server, server_url and downloads
// must stay ahead of download_cfg, which is built from them.
class ManifestationTest : public PrefixTest {
 protected:
  fs::path server = root / "server";
  std::string server_url = "file://" + server.string();
  fs::path downloads = root / "downloads";
  // Tests change cfg.dist_server after this has been built and expect the next update to follow
  // the new value.
  DownloadCfg download_cfg{server_url + "/dist", cfg, downloads, notify};
  InstalledComponents components{prefix};

  Manifest publish(const MockChannel& ch) { return test_support::write_mock_channel(server, ch, server_url); }
  Result<ManifestationStatus> apply(const Manifest& manifest, Changes changes = {}) {
    // Without this, shown() would mix in the notifications of earlier updates. Tests that call
    // apply_manifest_update directly do not get this reset, so they look only at the last entry.
    seen.clear();
    return apply_manifest_update(components, T, manifest, std::move(changes), false, download_cfg, notify,
                                 "stable-" + T);
  }
  // For updates that must do some work: Unchanged counts as a failure here. A failed ASSERT leaves
  // only this helper, so the calling test runs on and may report further failures that follow from
  // the first.
  void apply_ok(const Manifest& manifest, Changes changes = {}) {
    auto status = apply(manifest, std::move(changes));
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_EQ(*status, ManifestationStatus::Changed);
  }
  // What the user sees: everything above the verbose level.
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto& s : seen)
      if (s.level != NotificationLevel::Verbose) out.push_back(s.text);
    return out;
  }
  // The registry and the dist config lie inside the prefix, so they go as well and the next update
  // counts as a first install.
  void wipe_prefix() {
    fs::remove_all(prefix_dir);
    fs::create_directories(prefix_dir);
  }
  // A missing folder counts as empty. The existence check has to come first because fs::is_empty
  // throws on a path that does not exist.
  bool cache_is_empty() const { return !fs::exists(downloads) || fs::is_empty(downloads); }

  // The prefix after installing `list` of `channel(.., version)`, file by file.
  static Tree layout(const Manifest& manifest, const Components& list, const std::string& version) {
    const std::string velklib = "lib/velklib/";
    Tree tree{{"lib", "<dir>"}, {"lib/velklib", "<dir>"}};
    for (const auto& c : list) {
      // The package file is looked up by the short name, while the registry uses c.pkg. For
      // velk-analyzer after the rename, the short name is velk-analysis: the tree gets
      // bin/velk-analysis.exe, but the list of its files is manifest-velk-analyzer followed by the
      // target.
      auto pkg = component_short_name(c, manifest);
      // The result is dereferenced without a check, so `list` may only hold components whose short
      // name appears in package_files.
      const auto& file = *std::ranges::find(package_files, pkg, &PackageFile::pkg);
      tree[file.path] = pkg + " " + version;
      for (const auto& dir : file.dirs) tree[dir] = "<dir>";
      tree[velklib + "manifest-" + c.pkg + "-" + T] = "file:" + file.path + "\n";
    }
    // Compared as exact text, so `list` must be in the order in which the components were
    // registered, not just hold the same ones.
    tree[velklib + "components"] = registry_lines(list);
    tree[velklib + "velk-installer-version"] = "3";
    // The stored manifest must match as a whole, including entries that nothing installed uses, so
    // callers pass the very manifest they applied.
    tree[velklib + "multivelk-channel-manifest.toml"] = manifest_to_text(manifest);
    tree[velklib + "multivelk-config.toml"] = dist_config_to_text(list);
    return tree;
  }
};

// Builds the expected notifications for one phase: each("installing component", base) starts with
// "installing component 'velkc'" and keeps the order of the list.
std::vector<std::string> each(const std::string& what, const Components& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(what + " '" + c.pkg + "'");
  return out;
}
// Joins the phases of an update in the order they must appear. Comparing the joined list with
// shown() proves that all downloads come before the first removal or install, and all removals
// before the first install.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ManifestationTest, FreshInstallLaysOutThePrefix) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  apply_ok(manifest);
  EXPECT_EQ(snapshot(prefix_dir), layout(manifest, base, "1.0.0"));
  // Spelled out by hand because layout() takes its expected config from dist_config_to_text. A
  // change in that writer would alter both sides of the comparison above and go unnoticed there.
  EXPECT_EQ(slurp(prefix.manifest_file(DIST_CONFIG_FILE)),
            "config_version = \"1\"\n\n"
            "[[components]]\npkg = \"velkc\"\ntarget = \"" +
                T +
                "\"\n\n"
                "[[components]]\npkg = \"tolva\"\ntarget = \"" +
                T +
                "\"\n\n"
                "[[components]]\npkg = \"velk-std\"\ntarget = \"" +
                T + "\"\n");
  EXPECT_EQ(shown(), each("downloading component", base) + each("installing component", base));
  EXPECT_TRUE(cache_is_empty());
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ManifestationTest, NothingToDoIsUnchangedWithoutTouchingAnything) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  apply_ok(manifest, {{docs}, {}});
  auto before = snapshot(prefix_dir);
  fs::remove_all(server);  // nothing may be fetched
  // The first round asks for nothing, the second for an extension that is already installed. Both
  // must find no work.
  for (auto changes : {Changes{}, Changes{{docs}, {}}}) {
    auto status = apply(manifest, changes);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, ManifestationStatus::Unchanged);
  }
  // Covers the second round only, since apply() clears the record each time.
  EXPECT_EQ(shown(), std::vector<std::string>{"component 'velk-docs' for target '" + T + "' is up to date"});
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_TRUE(tmp_is_empty());
}

// Once reported success with nothing installed.
TEST_F(ManifestationTest, FirstInstallFromAChannelWithoutTheVelkBuildFails) {
  MockChannel ch{.name = "stable", .date = "2026-01-01"};
  // The velk package exists, but its build for T is marked unavailable and is given no components,
  // so velkc and tolva can only be reported as missing.
  ch.packages.push_back({"velk", "1.0.0", {{.target = T, .available = false}}});
  auto status = apply(publish(ch));
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("some components unavailable for download: 'velkc', 'tolva'"))
      << status.error().message();
  // Not even lib/velklib may remain after the failure.
  EXPECT_TRUE(fs::is_empty(prefix_dir));
}

// A package file where the journal lies would replace it, and the commit
// would then delete the file it registered.
TEST_F(ManifestationTest, APackageFileAtTheJournalIsAConflict) {
  MockChannel ch = channel("2026-01-01", "1.0.0");
  for (auto& package : ch.packages)
    if (package.name == "velkc") package.builds[0].files = {{"lib/velklib/journal", "velkc 1.0.0"}};
  auto status = apply(publish(ch));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "failed to install component: 'velkc-" + T + "', detected conflict: '\"lib/velklib/journal\"'");
  EXPECT_TRUE(fs::is_empty(prefix_dir));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ManifestationTest, NewManifestReinstallsEverything) {
  // The built-in server announces removals as such; any other one as
  // removals of a previous version.
  const struct {
    std::string dist_server;
    std::string removing;
  } cases[] = {{std::string(DEFAULT_DIST_SERVER), "removing component"},
               {"https://mirror.example.org", "removing previous version of component"}};
  auto v1 = publish(channel("2026-01-01", "1.0.0"));
  auto v2 = publish(channel("2026-02-01", "2.0.0"));
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.dist_server);
    wipe_prefix();
    cfg.dist_server = tc.dist_server;
    apply_ok(v1, {{docs}, {}});
    // Asks for no changes, yet docs must come through the update: extensions installed earlier are
    // carried over to the new manifest.
    apply_ok(v2);
    auto kept = base;
    kept.push_back(docs);
    EXPECT_EQ(snapshot(prefix_dir), layout(v2, kept, "2.0.0"));
    EXPECT_EQ(shown(),
              each("downloading component", kept) + each(tc.removing, kept) + each("installing component", kept));
    EXPECT_TRUE(cache_is_empty());
    EXPECT_TRUE(tmp_is_empty());
  }
}

// Adding or removing an extension under the same manifest must touch that extension alone, which
// the exact notification lists show: base is neither downloaded nor installed again.
TEST_F(ManifestationTest, ExtensionAddedThenRemoved) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  apply_ok(manifest);
  const auto fresh = snapshot(prefix_dir);

  apply_ok(manifest, {{docs}, {}});
  EXPECT_EQ(shown(), each("downloading component", {docs}) + each("installing component", {docs}));
  auto with_docs = base;
  with_docs.push_back(docs);
  EXPECT_EQ(snapshot(prefix_dir), layout(manifest, with_docs, "1.0.0"));

  // Selects the plain "removing component" wording, which the check below expects.
  cfg.dist_server = DEFAULT_DIST_SERVER;
  apply_ok(manifest, {{}, {docs}});
  // A removal fetches nothing, so this is the only notification shown.
  EXPECT_EQ(shown(), each("removing component", {docs}));
  EXPECT_EQ(snapshot(prefix_dir), fresh);  // the emptied folders go too
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(ManifestationTest, RenamedComponentIsReinstalledUnderItsNewName) {
  auto v1 = publish(channel("2026-01-01", "1.0.0"));
  apply_ok(v1, {{analysis}, {}});
  auto v2 = publish(channel("2026-02-01", "2.0.0", true));
  // The new channel has no velk-analysis package. The installed extension can be found again only
  // through the manifest's renames, which lead to velk-analyzer.
  apply_ok(v2);
  auto renamed = base;
  renamed.push_back(analyzer);
  EXPECT_EQ(snapshot(prefix_dir), layout(v2, renamed, "2.0.0"));
  // Both are shown under the old name, the one users know.
  EXPECT_EQ(shown().back(), "installing component 'velk-analysis'");
}

TEST_F(ManifestationTest, LegacyPrefixIsClearedFirst) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  apply_ok(manifest);
  const auto fresh = snapshot(prefix_dir);
  // The legacy installer path leaves a registry but no dist config.
  fs::remove(prefix.manifest_file(DIST_CONFIG_FILE));
  fs::remove(prefix.manifest_file(INSTALLED_MANIFEST_FILE));
  apply_ok(manifest);
  EXPECT_EQ(snapshot(prefix_dir), fresh);
  EXPECT_EQ(shown(), each("downloading component", base) + each("installing component", base));
}

// The dist config still lists docs in both cases, so the update tries to remove it. What differs
// is how the registry knows it: by a name without the target, or not at all.
TEST_F(ManifestationTest, UninstallFindsBareNamesAndGoesOnWithoutTheComponent) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  const fs::path velklib = prefix_dir / "lib/velklib";
  const std::string docs_name = "velk-docs-" + T;
  const struct {
    const char* name;
    bool bare;  // else the registry does not know it at all
    std::vector<std::string> shown;
  } cases[] = {
      {"bare name", true, {"removing component 'velk-docs'"}},
      {"unknown", false, {"removing component 'velk-docs'", "during uninstall component velk-docs was not found"}},
  };
  cfg.dist_server = DEFAULT_DIST_SERVER;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    wipe_prefix();
    apply_ok(manifest);
    const auto fresh = snapshot(prefix_dir);
    apply_ok(manifest, {{docs}, {}});
    // Overwrites the whole registry. The bare line "velk-docs" stands in place of the usual
    // "velk-docs" followed by a hyphen and the target.
    spit(velklib / "components", registry_lines(base) + (tc.bare ? "velk-docs\n" : ""));
    if (tc.bare) {
      // The file list is named after the registry entry, so it has to be renamed along with it.
      fs::rename(velklib / ("manifest-" + docs_name), velklib / "manifest-velk-docs");
    } else {
      // An unregistered component has no file list to remove by, so its files are deleted by hand
      // here. Otherwise they would outlive the update and the comparison with `fresh` would fail.
      fs::remove_all(prefix_dir / "share");
      fs::remove(velklib / ("manifest-" + docs_name));
    }
    apply_ok(manifest, {{}, {docs}});
    EXPECT_EQ(shown(), tc.shown);
    EXPECT_EQ(snapshot(prefix_dir), fresh);
  }
}

TEST_F(ManifestationTest, PackageChecksumMismatchLeavesThePrefixUntouched) {
  auto v1 = publish(channel("2026-01-01", "1.0.0"));
  apply_ok(v1);
  const auto before = snapshot(prefix_dir);
  auto v2 = publish(channel("2026-02-01", "2.0.0"));
  // Replaces the tarball after the manifest has recorded its hash, so the download itself succeeds
  // and only the verification can fail.
  spit(server / "dist/2026-02-01" / ("tolva-2.0.0-" + T + ".tar.xz"), "not the published package");
  auto status = apply(v2);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "component download failed for tolva-" + T);
  // The outer message names just the component; the reason sits in its cause. The ASSERT protects
  // the dereference on the next line.
  ASSERT_NE(status.error().cause(), nullptr);
  EXPECT_NE(status.error().cause()->message().find("checksum failed"), std::string::npos)
      << status.error().cause()->message();
  EXPECT_EQ(snapshot(prefix_dir), before);
  // The package verified before it stays for the next attempt.
  EXPECT_TRUE(
      fs::exists(downloads / std::get<Targeted>(v2.packages.at("velkc").targets).builds.at(T).bins->xz_hash.value()));
  EXPECT_TRUE(tmp_is_empty());
}

// A bad hash, name or target fails only the component that uses it, where it
// would become a file name; an entry that no install uses blocks nothing.
TEST_F(ManifestationTest, BadEntriesFailOnlyTheComponentsThatUseThem) {
  const Manifest good = publish(channel("2026-01-01", "1.0.0"));
  // Read back from its text, as a downloaded manifest is.
  auto downloaded = [](const Manifest& m) {
    auto read = parse_channel_manifest(manifest_to_text(m));
    EXPECT_TRUE(read) << read.error().message();
    // After a failed parse an empty manifest is returned, so the test goes on to report failures
    // instead of dereferencing an error.
    return read ? *read : Manifest{};
  };
  // Returns a reference so that the cases below can edit the manifest in place. Both at() and
  // std::get throw if the package is absent or is not a Targeted one.
  auto builds = [](Manifest & m, const std::string& pkg) -> auto& {
    return std::get<Targeted>(m.packages.at(pkg).targets).builds;
  };
  // Has the length of a SHA-256 hash in hex, so only the letter case is wrong.
  const std::string upper_hash(64, 'A');

  Manifest unrelated = good;
  // Neither entry is named by the velk build. Parsing must accept them as they are, and the
  // install must not look at their hashes, names or targets.
  unrelated.packages["velk-other"] = {
      "1", Targeted{{{"i686-pc-windows-msvc", {PackageBins{"u", upper_hash, {}, {}}, {}, {}}}}}};
  unrelated.packages["a/b"] = {"1", Targeted{{{"../t", {PackageBins{"u", "../x", {}, {}}, {}, {}}}}}};
  apply_ok(downloaded(unrelated));
  EXPECT_EQ(snapshot(prefix_dir), layout(unrelated, base, "1.0.0"));

  // An installer that names its one component as the manifest does.
  auto claiming = [&](Manifest& m, const std::string& name) {
    const fs::path tarball = server / "claiming.tar.xz";
    test_support::write_installer_tarball(tarball, {{{"velk-std", {MockFile{"f", "x"}}, {}}}, "3", name + "\n"},
                                          test_support::Compression::Xz);
    auto& bins = *builds(m, "velk-std").at(T).bins;
    bins.xz_url = "file://" + tarball.string();
    bins.xz_hash = test_support::sha256_file(tarball);
  };
  const std::string checksum_of_std = "component download failed for velk-std-" + T;
  const struct {
    const char* what;
    std::function<void(Manifest&)> spoil;
    std::string message;
    std::string cause;  // the start of the cause's message; "" for none
  } cases[] = {
      {"upper-case hash", [&](Manifest& m) { builds(m, "velk-std").at(T).bins->xz_hash = upper_hash; }, checksum_of_std,
       "checksum failed, expected: '" + upper_hash + "'"},
      {"path as hash", [&](Manifest& m) { builds(m, "velk-std").at(T).bins->xz_hash = "../../victim"; },
       checksum_of_std, "checksum failed, expected: '../../victim'"},
      {"hash of 65 digits", [&](Manifest& m) { *builds(m, "velk-std").at(T).bins->xz_hash += "0"; }, checksum_of_std,
       "checksum failed"},
      {"package name with a slash",
       [&](Manifest& m) {
         // Has to run before the package is renamed, because claiming() looks it up as velk-std.
         claiming(m, "velk/std-" + T);
         // Re-keying the extracted node keeps the package's contents, including the tarball just
         // set, and changes only its name.
         auto node = m.packages.extract("velk-std");
         node.key() = "velk/std";
         m.packages.insert(std::move(node));
         builds(m, "velk").at(T).components.at(2).pkg = "velk/std";
       },
       "component manifest for 'velk/std-" + T + "' is corrupt", ""},
      {"component target with a slash",
       [&](Manifest& m) {
         claiming(m, "velk-std-../x");
         auto& std_builds = builds(m, "velk-std");
         // Copies the build after claiming() has set its URL and hash. The installer's name
         // "velk-std-../x" is the package, a hyphen and this target.
         std_builds["../x"] = std_builds.at(T);
         builds(m, "velk").at(T).components.at(2).target = "../x";
       },
       "component manifest for 'velk-std-../x' is corrupt", ""},
  };
  // Lies outside the prefix and the download cache, and must survive all the cases with its
  // content intact.
  put(root / "victim", "keep");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    wipe_prefix();
    Manifest spoiled = good;
    tc.spoil(spoiled);
    auto status = apply(downloaded(spoiled));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), tc.message);
    // velkc is a good component and is handled before velk-std, so its absence shows that one bad
    // component stops the whole update from taking effect.
    EXPECT_FALSE(fs::exists(prefix_dir / "bin/velkc.exe"));
    EXPECT_FALSE(fs::exists(prefix.manifest_file("components")));
    EXPECT_TRUE(tmp_is_empty());
    if (tc.cause.empty()) continue;
    ASSERT_NE(status.error().cause(), nullptr);
    EXPECT_TRUE(status.error().cause()->message().starts_with(tc.cause)) << status.error().cause()->message();
  }
  EXPECT_EQ(slurp(root / "victim"), "keep");
}

TEST_F(ManifestationTest, CacheCleanUpFailureAfterTheCommitIsOnlyReported) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  const fs::path cached =
      downloads / std::get<Targeted>(manifest.packages.at("velkc").targets).builds.at(T).bins->xz_hash.value();
  // Once velkc is unpacked, its cache file becomes something no file
  // removal can delete.
  DistNotifyHandler blocking = [&](const DistNotification& n) {
    // Passes the notification on first, so that `seen` stays complete for the check at the end.
    notify(n);
    // This notification comes once velkc is done and before the cache is cleaned up, which is the
    // only window in which the swap affects the clean-up but not the install.
    if (message(n) == "installing component 'tolva'") {
      fs::remove(cached);
      put(cached / "in-the-way", "");
    }
  };
  auto status = apply_manifest_update(components, T, manifest, {}, false, download_cfg, blocking, "stable");
  // By now the new prefix is in place, so the failed clean-up must change neither the result nor
  // the files, and shows up only as the final notification.
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, ManifestationStatus::Changed);
  EXPECT_EQ(snapshot(prefix_dir), layout(manifest, base, "1.0.0"));
  EXPECT_EQ(seen.back(), (Seen{"cleaning up cached downloads", NotificationLevel::Error}));
}

// Every failure inside the transaction, wherever it strikes, leaves the
// prefix exactly as it was.
TEST_F(ManifestationTest, FailureInsideTheTransactionRollsBack) {
  auto v1 = publish(channel("2026-01-01", "1.0.0"));
  apply_ok(v1, {{docs}, {}});
  const auto before = snapshot(prefix_dir);
  auto v2 = publish(channel("2026-02-01", "2.0.0"));

  // A package whose installer lacks its component.
  auto corrupt = v2;
  const fs::path bogus = server / "bogus.tar.xz";
  test_support::write_installer_tarball(bogus, {{{"something-else", {MockFile{"x", "x"}}, {}}}},
                                        test_support::Compression::Xz);
  auto& bins = *std::get<Targeted>(corrupt.packages.at("velk-std").targets).builds.at(T).bins;
  bins.xz_url = "file://" + bogus.string();
  // The hash matches the bogus tarball, so the download passes and the failure falls inside the
  // transaction, once the installer is opened.
  bins.xz_hash = test_support::sha256_file(bogus);
  auto status = apply(corrupt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "component manifest for 'velk-std' is corrupt");
  EXPECT_EQ(shown().back(), "rolling back changes");
  EXPECT_EQ(snapshot(prefix_dir), before);

  // An invariant failure halfway through the installs unwinds through the
  // transaction too.
  bool thrown = false;
  DistNotifyHandler panicking = [&](const DistNotification& n) {
    notify(n);
    if (!thrown && message(n) == "installing component 'tolva'") {
      thrown = true;
      panic("impossible state");
    }
  };
  EXPECT_THROW((void)apply_manifest_update(components, T, v2, {}, false, download_cfg, panicking, "stable"), Panic);
  EXPECT_EQ(snapshot(prefix_dir), before);
  EXPECT_TRUE(tmp_is_empty());

  // Failed renames and writes at every step of the update, one at a time;
  // the downloads are cached after the first attempt.
  for (auto op : {platform::fault::Op::Rename, platform::fault::Op::Write}) {
    unsigned failures = 0, rolled_back = 0;
    for (unsigned skip = 0;; ++skip) {
      // Declared outside the block so that the result outlives the fault, which must be lifted
      // before the checks below run. The placeholder error is there because the type needs some
      // initial value.
      Result<ManifestationStatus> attempt = std::unexpected(Error(kind::Msg{"not run"}));
      {
        platform::fault::Scoped fault(op, EIO, 1, skip);
        attempt = apply(v2);
      }
      if (attempt) break;
      ++failures;
      // Counted apart from the failures because one that strikes before the transaction begins has
      // nothing to roll back and sends no such notification.
      rolled_back += std::ranges::any_of(seen, [](const Seen& n) { return n.text == "rolling back changes"; });
      SCOPED_TRACE(attempt.error().message());
      ASSERT_EQ(snapshot(prefix_dir), before) << "failure after " << skip << " operations";
      ASSERT_TRUE(tmp_is_empty());
    }
    // Keeps the loop from passing for nothing: if the faults did not reach the transaction, the
    // first attempts would succeed and no rollback would have been tested.
    EXPECT_GT(rolled_back, 10u);
    auto kept = base;
    kept.push_back(docs);
    EXPECT_EQ(snapshot(prefix_dir), layout(v2, kept, "2.0.0"));
    // Back to the old state for the next operation.
    wipe_prefix();
    // Needed because the loop ends with v2 installed. Applying v2 again would find nothing to do,
    // and `before` describes the v1 state.
    apply_ok(v1, {{docs}, {}});
  }
}

// Every read reports the file's length first, then either the bytes it got or, once the end is
// reached, that the download is finished.
TEST(ProgressFileReader, ReportsTheFileAsADownload) {
  test_support::ScopedEnv env;
  const struct {
    std::string content;
    std::size_t buffer;
    std::vector<std::string> events;
  } cases[] = {
      {"0123456789",
       4,
       {"length 10", "data 4", "length 10", "data 4", "length 10", "finished", "length 10", "finished"}},
      {"0123", 4, {"length 4", "finished", "length 4", "finished"}},
      {"", 4, {"length 0", "finished"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.content);
    auto path = env.root() / "package";
    spit(path, tc.content);
    std::vector<std::string> events;
    UtilsNotifyHandler notify = [&](const UtilsNotification& n) {
      namespace un = utils_notification;
      if (auto* length = std::get_if<un::DownloadContentLengthReceived>(&n))
        events.push_back("length " + std::to_string(length->length));
      else if (auto* data = std::get_if<un::DownloadDataReceived>(&n))
        events.push_back("data " + std::to_string(data->data.size()));
      else if (std::holds_alternative<un::DownloadFinished>(n))
        events.push_back("finished");
    };
    ProgressFileReader reader(platform::open_file(path, platform::OpenMode::Read).value(), notify);
    std::vector<std::byte> buf(tc.buffer);
    std::string read;
    for (;;) {
      auto n = reader.read(buf).value();
      if (n == 0) break;
      // Only the first n bytes are fresh. The rest of the buffer may still hold data from the read
      // before, as with the final 2 bytes of the first case.
      read.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    EXPECT_EQ(read, tc.content);
    EXPECT_EQ(events, tc.events);
    // The count must equal the bytes handed out, so the last, empty read may not add to it.
    EXPECT_EQ(reader.read_count(), tc.content.size());
  }
}

}  // namespace
}  // namespace component_tests
