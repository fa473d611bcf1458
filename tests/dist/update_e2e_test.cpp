// The library end to end over each transport: see update_fixture.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/dist/update_fixture.h"

namespace dist_tests {
namespace {

// Runs whole updates against a mock channel and judges each by its result, the paths it fetched,
// the messages the user saw, and what it left in the prefix, the download cache and the temporary
// folder. Each test runs once per transport, with the same expectations except where a test
// branches on the transport. A test publishes a channel, calls update() or change(), then reads
// fetched() and shown(). Those runs clear the earlier records first, so checks on one run must
// come before the next run starts, including the extra install into "fresh". Tests that expect no
// effect take state() beforehand and compare it afterwards.
class UpdateE2E : public UpdateTest, public ::testing::WithParamInterface<Transport> {
 protected:
  // The base needs the transport while it is being constructed, because the server URL and the
  // curl switch depend on it. GetParam() is static and GoogleTest sets the parameter before
  // creating the fixture, so the call works this early.
  UpdateE2E() : UpdateTest(GetParam()) {}
};

TEST_P(UpdateE2E, FreshInstall) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  auto result = update();
  ASSERT_TRUE(result) << result.error().message();
  // The hash is a prefix of the manifest file's SHA-256, cut to UPDATE_HASH_LEN characters.
  // update() has already stored it, and the next run is given that stored copy.
  EXPECT_EQ(*result, update_hash_of(manifest_rel));

  const std::string velklib = "lib/velklib/";
  // The whole tree is listed, so a stray file fails the test just as a missing one does. Folders
  // have the content "<dir>". The channel also offers velk-docs and velk-analysis as extensions,
  // and their absence here shows that a fresh install takes just the three base components.
  const Tree expected = {
      {"bin", "<dir>"},
      {"bin/velkc.exe", file_content("velkc", "1.0.0")},
      {"bin/tolva.exe", file_content("tolva", "1.0.0")},
      {"lib", "<dir>"},
      {"lib/velklib", "<dir>"},
      {velklib + T, "<dir>"},
      {velklib + T + "/lib", "<dir>"},
      {velklib + T + "/lib/libstd.vlib", file_content("velk-std", "1.0.0")},
      {velklib + "components", "velkc-" + T + "\ntolva-" + T + "\nvelk-std-" + T + "\n"},
      {velklib + "manifest-velkc-" + T, "file:bin/velkc.exe\n"},
      {velklib + "manifest-tolva-" + T, "file:bin/tolva.exe\n"},
      {velklib + "manifest-velk-std-" + T, "file:lib/velklib/" + T + "/lib/libstd.vlib\n"},
      {velklib + "velk-installer-version", "3"},
      // The manifest exactly as the server published it.
      {velklib + "multivelk-channel-manifest.toml", slurp(server_root / manifest_rel)},
      // clang-format off
      {velklib + "multivelk-config.toml",
       "config_version = \"1\"\n\n"
       "[[components]]\npkg = \"velkc\"\ntarget = \"" + T + "\"\n\n"
       "[[components]]\npkg = \"tolva\"\ntarget = \"" + T + "\"\n\n"
       "[[components]]\npkg = \"velk-std\"\ntarget = \"" + T + "\"\n"},
      // clang-format on
  };
  EXPECT_EQ(snapshot(prefix_dir), expected);

  // Five paths in this order: the checksum file, the manifest, then one tarball per component.
  // Over HTTP, fetched() also compares the notifications with the requests the server received.
  EXPECT_EQ(fetched(), manifest_and(manifest, {"velkc", "tolva", "velk-std"}));
  // The order matters as well as the text: the three downloads are finished before the first
  // component is installed.
  EXPECT_EQ(shown(), (std::vector<std::string>{"syncing channel updates for 'stable-" + T + "'",
                                               "latest update on 2026-01-01, velk version 1.0.0 (abc 2026-01-01)"} +
                      each("downloading component", {"velkc", "tolva", "velk-std"}) +
                      each("installing component", {"velkc", "tolva", "velk-std"})));
  // File URLs are expected to report the same back end as HttpClient. The fixture sets
  // VIZADI_USE_CURL for Curl alone.
  EXPECT_TRUE(saw(GetParam() == Transport::Curl ? "downloading with curl" : "downloading with cpp-httplib"));
  EXPECT_TRUE(file_names(download_dir).empty());
  EXPECT_TRUE(tmp_is_empty());
}

// The hash stored by install_first() is what lets the second run stop early: it matches the
// published checksum, so the manifest itself is not requested.
TEST_P(UpdateE2E, UnchangedChannelFetchesOnlyTheChecksumFile) {
  install_first();
  const auto before = state();

  auto result = update();
  ASSERT_TRUE(result) << result.error().message();
  // Success without a hash means there was nothing to do. update_ok() would fail here because it
  // demands a new hash, hence the direct call to update().
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(fetched(), std::vector<std::string>{"/dist/channel-velk-stable.toml.sha256"});
  EXPECT_EQ(shown(), std::vector<std::string>{"syncing channel updates for 'stable-" + T + "'"});
  expect_untouched(before);
  EXPECT_TRUE(tmp_is_empty());
}

// An update leaves exactly what a fresh install of the new channel does.
TEST_P(UpdateE2E, ChangedChannelReplacesEveryComponent) {
  install_first();
  auto v2 = publish(channel("2026-02-01", "2.0.0"));

  auto result = update();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, update_hash_of(manifest_rel));
  EXPECT_EQ(fetched(), manifest_and(v2, {"velkc", "tolva", "velk-std"}));
  const std::vector<std::string> names = {"velkc", "tolva", "velk-std"};
  // The configured server is not the built-in one: removals are of a
  // previous version.
  EXPECT_EQ(shown(), (std::vector<std::string>{"syncing channel updates for 'stable-" + T + "'",
                                               "latest update on 2026-02-01, velk version 2.0.0 (abc 2026-02-01)"} +
                      each("downloading component", names) + each("removing previous version of component", names) +
                      each("installing component", names)));
  EXPECT_TRUE(file_names(download_dir).empty());
  EXPECT_TRUE(tmp_is_empty());

  // The stored hash is looked up by folder name, so "fresh" has none and gets a full install even
  // though prefix_dir is already up to date.
  const fs::path fresh = root / "toolchains" / "fresh";
  update_ok(fresh);
  EXPECT_EQ(snapshot(prefix_dir), snapshot(fresh));
  // Two equal trees could both hold the old release, so one file is checked against the new
  // version's content.
  EXPECT_EQ(slurp(prefix_dir / "bin/tolva.exe"), file_content("tolva", "2.0.0"));
}

// Component add and remove reach the same manifestation; an added
// extension follows the toolchain through its updates.
TEST_P(UpdateE2E, ExtensionAddedKeptAndRemoved) {
  auto v1 = install_first();

  // The first list is what to add, the second what to remove. change() works from the manifest
  // saved in the prefix, so the one fetch is the package itself, with no checksum file or manifest
  // before it.
  auto added = change({{docs}, {}});
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, ManifestationStatus::Changed);
  EXPECT_EQ(fetched(), std::vector<std::string>{package_path(v1, "velk-docs")});
  EXPECT_EQ(shown(),
            (std::vector<std::string>{"downloading component 'velk-docs'", "installing component 'velk-docs'"}));
  EXPECT_EQ(slurp(prefix_dir / "share/doc/velk/index.html"), file_content("velk-docs", "1.0.0"));
  EXPECT_EQ(slurp(prefix.manifest_file(DIST_CONFIG_FILE)), dist_config_to_text({velkc, tolva, std_lib, docs}));

  // Nothing names velk-docs in this update. It is carried over from the components recorded in the
  // prefix, and it keeps its place after the base components in the rewritten config.
  publish(channel("2026-02-01", "2.0.0"));
  update_ok(prefix_dir);
  EXPECT_EQ(slurp(prefix_dir / "share/doc/velk/index.html"), file_content("velk-docs", "2.0.0"));
  EXPECT_EQ(slurp(prefix.manifest_file(DIST_CONFIG_FILE)), dist_config_to_text({velkc, tolva, std_lib, docs}));

  auto removed = change({{}, {docs}});
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, ManifestationStatus::Changed);
  EXPECT_EQ(fetched(), std::vector<std::string>{});
  EXPECT_EQ(shown(), std::vector<std::string>{"removing previous version of component 'velk-docs'"});
  EXPECT_FALSE(fs::exists(prefix_dir / "share"));  // the emptied folders go too
  // The comparison install has no extensions, so equality shows that adding and removing velk-docs
  // left no trace in the component list, the config or the folders.
  const fs::path fresh = root / "toolchains" / "fresh";
  update_ok(fresh);
  EXPECT_EQ(snapshot(prefix_dir), snapshot(fresh));
  EXPECT_TRUE(file_names(download_dir).empty());
  EXPECT_TRUE(tmp_is_empty());
}

// A renamed extension is reinstalled under its new name and shown under
// the one users know.
TEST_P(UpdateE2E, RenamedExtensionFollowsItsNewName) {
  install_first();
  ASSERT_TRUE(change({{analysis}, {}}));
  // The last argument publishes the package as velk-analyzer and adds a rename from velk-analysis.
  // The installed copy is still registered under the old name at this point.
  auto v2 = publish(channel("2026-02-01", "2.0.0", true));

  auto result = update();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(fetched().back(), package_path(v2, "velk-analyzer"));
  EXPECT_EQ(shown().back(), "installing component 'velk-analysis'");
  // Just the package is renamed: its file keeps the path and the text made from "velk-analysis".
  // The records checked below must all switch to the new name.
  EXPECT_EQ(slurp(prefix_dir / "bin/velk-analysis.exe"), file_content("velk-analysis", "2.0.0"));
  EXPECT_EQ(slurp(prefix.manifest_file("components")),
            "velkc-" + T + "\ntolva-" + T + "\nvelk-std-" + T + "\nvelk-analyzer-" + T + "\n");
  EXPECT_TRUE(fs::exists(prefix.manifest_file("manifest-velk-analyzer-" + T)));
  EXPECT_FALSE(fs::exists(prefix.manifest_file("manifest-velk-analysis-" + T)));
  EXPECT_EQ(slurp(prefix.manifest_file(DIST_CONFIG_FILE)), dist_config_to_text({velkc, tolva, std_lib, analyzer}));
  EXPECT_TRUE(file_names(download_dir).empty());
}

TEST_P(UpdateE2E, ManifestFailingItsChecksumChangesNothing) {
  install_first();
  const auto before = state();
  auto v2 = publish(channel("2026-02-01", "2.0.0"));
  // This has to follow publish(), which writes the channel's files. The manifest stays intact and
  // its checksum file now names a different hash.
  spit(server_root / (manifest_rel + ".sha256"), std::string(64, 'e') + "  channel-velk-stable.toml\n");

  auto result = update();
  ASSERT_TRUE(result) << result.error().message();
  // A mismatch here counts as "no update yet" and not as an error. No hash is returned, so the old
  // one stays stored and a later run will try this release again.
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(fetched(), manifest_and(v2, {}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"syncing channel updates for 'stable-" + T + "'",
                                               "update not yet available, sorry! try again later"}));
  expect_untouched(before);
  EXPECT_TRUE(file_names(download_dir).empty());
  EXPECT_TRUE(tmp_is_empty());
}

// A package that fails its checksum stops the update before the prefix is
// touched; what verified stays cached for the next attempt, which then
// fetches only the rest.
TEST_P(UpdateE2E, PackageFailingItsChecksumLeavesThePrefixUntouched) {
  install_first();
  const auto before = state();
  auto v2 = publish(channel("2026-02-01", "2.0.0"));
  // The package path starts with a slash. Without substr(1), joining it to server_root would
  // discard server_root, because an absolute right-hand side replaces the left.
  const fs::path tolva_file = server_root / package_path(v2, "tolva").substr(1);
  const std::string good = slurp(tolva_file);
  spit(tolva_file, "not the published package");

  auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "component download failed for tolva-" + T);
  // An assertion that stops the test, since the next lines dereference the cause.
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_TRUE(result.error().cause()->message().starts_with("checksum failed, expected: '" +
                                                            bins_of(v2, "tolva").xz_hash.value() + "'"))
      << result.error().cause()->message();
  // Packages are fetched one after another and the first failure ends the run, so velk-std is not
  // requested. The cache below holds velkc alone; the rejected tolva file is not kept.
  EXPECT_EQ(fetched().back(), package_path(v2, "tolva"));
  EXPECT_EQ(shown().back(), "downloading component 'tolva'");
  expect_untouched(before);
  EXPECT_EQ(file_names(download_dir), std::vector<std::string>{bins_of(v2, "velkc").xz_hash.value()});
  EXPECT_TRUE(tmp_is_empty());

  spit(tolva_file, good);
  update_ok(prefix_dir);
  // The manifest is fetched again because the stored hash is still that of the first release.
  // velkc is missing from the list since it comes from the cache, where files are named by their
  // hash.
  EXPECT_EQ(fetched(), manifest_and(v2, {"tolva", "velk-std"}));
  EXPECT_TRUE(saw("reusing previously downloaded file"));
  EXPECT_EQ(slurp(prefix_dir / "bin/velkc.exe"), file_content("velkc", "2.0.0"));
  EXPECT_TRUE(file_names(download_dir).empty());
}

// A package that is damaged but matches its hash fails while it is
// unpacked, after every old component was removed and the packages before
// it installed. The prefix comes back exactly as it was, and the rollback
// has nothing to report: the folders that removing velk-std emptied and
// installing it made again go before the old ones come back.
TEST_P(UpdateE2E, FailureInTheMiddleOfTheInstallRollsBack) {
  install_first();
  ASSERT_TRUE(change({{docs}, {}}));
  const auto before = state();
  const std::vector<std::string> order = {"velkc", "tolva", "velk-std", "velk-docs"};
  // Indexes into `order`: 1 is tolva, with velkc installed before it, and 3 is velk-docs, with the
  // three base components before it.
  for (std::size_t damaged : {1, 3}) {
    SCOPED_TRACE(order[damaged]);
    // The damaged tarball of the first pass has a hash of its own. Left in the cache, it would be
    // a fifth name where the check at the end expects four.
    fs::remove_all(download_dir);
    // Publishing again restores the tarball the previous pass cut in half, so that one package is
    // damaged per pass.
    auto v2 = publish(channel("2026-02-01", "2.0.0"));
    damage_package(v2, order[damaged]);

    auto result = update();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().kind().get<kind::ExtractingPackage>(), nullptr) << result.error().message();
    // Kept in a variable because shown() builds a new vector on each call, and the iterators below
    // must belong to the same one.
    const auto user_saw = shown();
    const auto installing = std::ranges::find(user_saw, "installing component '" + order[damaged] + "'");
    ASSERT_NE(installing, user_saw.end());
    // Skips the two opening messages and stops before the damaged package's own install line. For
    // tolva that leaves four downloads, four removals and one install, nine lines; for velk-docs
    // it is four, four and three, eleven lines.
    EXPECT_EQ(std::vector<std::string>(user_saw.begin() + 2, installing),
              each("downloading component", order) + each("removing previous version of component", order) +
                  each("installing component", {order.begin(), order.begin() + damaged}));
    EXPECT_EQ(user_saw.back(), "rolling back changes");
    EXPECT_EQ(std::ranges::count(levels, NotificationLevel::Error), 0) << testing::PrintToString(seen);
    expect_untouched(before);
    // Every package was fetched before the transaction began, and stays.
    std::vector<std::string> cached;
    for (const auto& pkg : order) cached.push_back(*bins_of(v2, pkg).xz_hash);
    // The order of the hashes has nothing to do with the order of the packages. The damaged one is
    // listed by its new hash, which damage_package() wrote into v2.
    std::ranges::sort(cached);
    EXPECT_EQ(file_names(download_dir), cached);
    EXPECT_TRUE(tmp_is_empty());
  }
}

// A server without channel manifests: the channel list and the installer
// of the target. The manifest published later replaces what the legacy
// installer put there.
TEST_P(UpdateE2E, LegacyInstallerThenManifest) {
  const std::string installer = "velk-stable-" + T + ".tar.gz";
  // The installer for another target comes first, so taking the first line of the list instead of
  // the one for T would fail: that tarball does not exist on the server.
  put(server_root / "dist/channel-velk-stable", "velk-stable-i686-pc-windows-msvc.tar.gz\n" + installer + "\n");
  test_support::write_installer_tarball(
      server_root / "dist" / installer,
      {.components = {{.name = "velkc", .files = {{.path = "bin/velkc.exe", .content = "legacy velkc"}}},
                      {.name = "tolva", .files = {{.path = "bin/tolva.exe", .content = "legacy tolva"}}},
                      {.name = "velk-src", .files = {{.path = "lib/src/lib.vk", .content = "legacy source"}}}}},
      test_support::Compression::Gz);
  // publish() is not used here, so the checksum files are written and the files served by hand.
  // The explicit std::string gives both list elements one type, which the loop needs to deduce the
  // list.
  for (const std::string& rel : {std::string("dist/channel-velk-stable"), "dist/" + installer}) {
    test_support::write_sha256_file(server_root / rel);
    if (over_http()) {
      publish_file(rel);
      publish_file(rel + ".sha256");
    }
  }

  auto result = update();
  ASSERT_TRUE(result) << result.error().message();
  // Without a manifest, the stored hash is that of the installer tarball. It differs from the hash
  // of the manifest published below, so that later update goes ahead.
  EXPECT_EQ(*result, update_hash_of("dist/" + installer));
  // The first request finds no manifest checksum, which leads to the legacy route: the channel
  // list, then the installer it names, each preceded by its checksum file.
  EXPECT_EQ(fetched(), (std::vector<std::string>{"/dist/channel-velk-stable.toml.sha256",
                                                 "/dist/channel-velk-stable.sha256", "/dist/channel-velk-stable",
                                                 "/dist/" + installer + ".sha256", "/dist/" + installer}));
  EXPECT_TRUE(saw("manifest not found. trying legacy manifest"));
  EXPECT_EQ(shown(), (std::vector<std::string>{"syncing channel updates for 'stable-" + T + "'",
                                               "downloading component 'velk'", "installing component 'velk'"}));
  // The order in which an installer lists its components is not defined.
  const std::string registered = slurp(prefix.manifest_file("components"));
  // The lines are views into `registered`, which therefore has to outlive them.
  auto lines = component::split_lines(registered);
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string_view>{"tolva", "velk-src", "velkc"}));

  // Legacy components are registered without the target in their names, and neither a channel
  // manifest nor a config is saved. `registered` stands in for the component list because its
  // order may vary.
  EXPECT_EQ(snapshot(prefix_dir), (Tree{{"bin", "<dir>"},
                                        {"bin/tolva.exe", "legacy tolva"},
                                        {"bin/velkc.exe", "legacy velkc"},
                                        {"lib", "<dir>"},
                                        {"lib/src", "<dir>"},
                                        {"lib/src/lib.vk", "legacy source"},
                                        {"lib/velklib", "<dir>"},
                                        {"lib/velklib/components", registered},
                                        {"lib/velklib/manifest-tolva", "file:bin/tolva.exe\n"},
                                        {"lib/velklib/manifest-velk-src", "file:lib/src/lib.vk\n"},
                                        {"lib/velklib/manifest-velkc", "file:bin/velkc.exe\n"},
                                        {"lib/velklib/velk-installer-version", "3"}}));
  EXPECT_TRUE(tmp_is_empty());

  install_first();
  const fs::path fresh = root / "toolchains" / "fresh";
  update_ok(fresh);
  // Equality also covers what the manifest does not know: velk-src and the component files without
  // a target must be gone.
  EXPECT_EQ(snapshot(prefix_dir), snapshot(fresh));
}

// A download cut off in the middle leaves "<hash>.partial" in the cache;
// the next update continues it from its end. Over file: URLs the partial
// file of an interrupted run is planted instead.
TEST_P(UpdateE2E, PartialPackageDownloadIsResumed) {
  auto manifest = publish(channel("2026-01-01", "1.0.0"));
  const std::string rel = package_path(manifest, "tolva");
  const std::string tolva_hash = *bins_of(manifest, "tolva").xz_hash;
  const std::string whole = slurp(server_root / rel.substr(1));
  const std::size_t cut = whole.size() / 2;
  // Guards the test's premise. tolva's 200,000 bytes are random so that the tarball stays large;
  // if it shrank, the cut would no longer fall in the middle of a long transfer.
  ASSERT_GT(cut, 50'000u);

  if (over_http()) {
    serve(rel, {.body_file = server_root / rel.substr(1), .close_after_bytes = cut});
    auto failed = update();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "component download failed for tolva-" + T);
    EXPECT_TRUE(fs::is_empty(prefix_dir));
    // Serves the complete file again, replacing the response that closes after `cut` bytes, so
    // that the next run can finish.
    publish_file(rel.substr(1));
  } else {
    // As the interrupted run would have left the cache.
    put(download_dir / (tolva_hash + ".partial"), whole.substr(0, cut));
    // velkc comes before tolva, so an interrupted run would already have it whole. With it
    // planted, both branches reach the same cache and share the checks below.
    put(download_dir / *bins_of(manifest, "velkc").xz_hash,
        slurp(server_root / package_path(manifest, "velkc").substr(1)));
  }
  EXPECT_EQ(file_names(download_dir),
            (std::vector<std::string>{*bins_of(manifest, "velkc").xz_hash, tolva_hash + ".partial"}));
  EXPECT_EQ(fs::file_size(download_dir / (tolva_hash + ".partial")), cut);

  update_ok(prefix_dir);
  // tolva appears although half of it is cached, because resuming still takes a request. velkc is
  // complete and takes none.
  EXPECT_EQ(fetched(), manifest_and(manifest, {"tolva", "velk-std"}));
  EXPECT_TRUE(saw("resuming partial download"));
  if (over_http()) {
    const auto requests = server.requests();
    // Requests 0 and 1 are the checksum file and the manifest, so 2 is tolva. The range starts at
    // the first missing byte: with 100,000 bytes cached it is "bytes=100000-".
    EXPECT_EQ(requests.at(2).headers.at("range"), "bytes=" + std::to_string(cut) + "-");
  }
  // Shows that the two parts were joined correctly, with no byte lost or repeated at the cut.
  EXPECT_EQ(slurp(prefix_dir / "bin/tolva.exe"), file_content("tolva", "1.0.0"));
  EXPECT_TRUE(file_names(download_dir).empty());
  EXPECT_TRUE(tmp_is_empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, UpdateE2E,
                         ::testing::Values(Transport::File, Transport::HttpClient, Transport::Curl),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           // The returned text becomes the last part of the test's name, as in
                           // Transports/UpdateE2E.FreshInstall/Curl. GoogleTest requires these
                           // names to be unique and made of letters, digits and underscores.
                           switch (info.param) {
                             case Transport::File: return "File";
                             case Transport::HttpClient: return "HttpClient";
                             case Transport::Curl: return "Curl";
                           }
                           // Not reached for the three listed transports; it gives the lambda a
                           // value on every path. A new transport needs its own case, since
                           // GoogleTest rejects an empty name.
                           return "";
                         });

}  // namespace
}  // namespace dist_tests
