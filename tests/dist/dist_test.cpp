/*
 * Runs toolchain updates from a test server into a prefix below the fixture's root, then checks
 * the result, the requests made, the notifications and what is left on disk. A test publishes
 * files with their checksums, may store an update hash, calls update() and compares. The first
 * fixture covers updates from a TOML manifest, a second takes the checked download on its own, and
 * a third publishes channel lists and installer tarballs instead of a manifest. The request log,
 * the recorded notifications and the hash file live as long as the test, so a test with several
 * steps clears what it compares next.
 */
#include "src/dist/dist.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/dist/prefix_metadata.h"
#include "src/utils/download_file.h"
#include "tests/dist/component/prefix_fixture.h"
#include "tests/dist/dist_fixture.h"

namespace dist_tests {
namespace {

using test_support::Compression;
using test_support::MockInstaller;
using namespace vizadi;
using namespace vizadi::dist;

constexpr const char* HOST = "x86_64-pc-windows-msvc";

// The URL carries no file extension; the update adds .toml.sha256, .toml or .sha256 to it. A date
// becomes a directory before the file name, a staged manifest takes that directory's place, and
// the two together are refused.
TEST(ChannelManifestUrl, DatedUndatedAndStaged) {
  test_support::ScopedEnv env;
  struct Case {
    const char* channel;
    std::optional<std::string> date;
    std::optional<std::string> staged;  // VIZADI_STAGED_MANIFEST
    std::string expected;               // "" for the refusal
  } cases[] = {
      {"stable", std::nullopt, std::nullopt, "R/channel-velk-stable"},
      {"nightly", "2018-01-01", std::nullopt, "R/2018-01-01/channel-velk-nightly"},
      {"beta", std::nullopt, "", "R/staging/channel-velk-beta"},
      {"1.8.0", std::nullopt, "1", "R/staging/channel-velk-1.8.0"},
      // A value that is not valid UTF-8 counts as unset.
      {"stable", std::nullopt, "\xff", "R/channel-velk-stable"},
      {"nightly", "2018-01-01", "\xff", "R/2018-01-01/channel-velk-nightly"},
      {"nightly", "2018-01-01", "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channel << " " << c.date.value_or("-") << " " << c.staged.value_or("unset"));
    // Each row sets or unsets the variable, because the environment carries over from one row to
    // the next.
    if (c.staged)
      env.set("VIZADI_STAGED_MANIFEST", *c.staged);
    else
      env.unset("VIZADI_STAGED_MANIFEST");
    auto url = channel_manifest_url({c.channel, c.date, HOST}, "R");
    if (c.expected.empty()) {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().message(), "not a real-world case");
    } else {
      ASSERT_TRUE(url) << url.error().message();
      EXPECT_EQ(*url, c.expected);
    }
  }
}

// Base for the update tests: an empty prefix, a hash file that does not exist yet and an undated
// stable toolchain. A test that wants a stored hash writes the file itself, since an update hands
// the hash back and leaves storing it to the caller.
class DistUpdate : public DistTest {
 protected:
  // Both directories must exist before an update starts: fs::is_empty throws on a missing path, so
  // the checks for an untouched prefix would not work without them.
  DistUpdate() {
    fs::create_directories(prefix_dir);
    fs::create_directories(tmp);
  }
  // The update hash to store, absent when nothing changed.
  Result<std::optional<std::string>> update(const ToolchainDesc& toolchain) {
    // Keeps the hash and drops the rest of the outcome, checksum_failure included. A test about a
    // manifest that fails its checksum has to call update_toolchain_from_dist directly.
    auto outcome = update_toolchain_from_dist(cfg, hash_file, toolchain, prefix, false);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return std::move(outcome->update_hash);
  }
  // Reads the file as it is on disk at the time of the call, so a value taken before a file is
  // published again no longer matches.
  std::string sha256_of_published(const std::string& rel) const { return test_support::sha256_file(server_root / rel); }

  // Members are initialised in the order of their declaration, and prefix is built from
  // prefix_dir, so prefix_dir has to stay above it.
  fs::path prefix_dir = root / "toolchains" / "stable";
  InstallPrefix prefix = InstallPrefix::from(prefix_dir);
  fs::path hash_file = root / "update-hashes" / "stable";
  ToolchainDesc stable{"stable", std::nullopt, HOST};
};

TEST_F(DistUpdate, MatchingUpdateHashFetchesOnlyTheChecksumFile) {
  // This text is no valid manifest and would fail to parse, so the success below also shows that
  // it was not used.
  publish_checked("dist/channel-velk-stable.toml", "not even read");
  // The stored value is the leading UPDATE_HASH_LEN characters of the 64-character hash; the whole
  // hash would not count as equal.
  put(hash_file, sha256_of_published("dist/channel-velk-stable.toml").substr(0, UPDATE_HASH_LEN));
  auto result = update(stable);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, std::nullopt);
  // The list is compared whole, so a request for the manifest or for a legacy list would show as
  // an extra entry.
  EXPECT_EQ(requested(), std::vector<std::string>{"/dist/channel-velk-stable.toml.sha256"});
  EXPECT_EQ(seen.at(0), "syncing channel updates for 'stable-x86_64-pc-windows-msvc'");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DistUpdate, StagedManifestOfAnUndatedToolchain) {
  env.set("VIZADI_STAGED_MANIFEST", "");
  publish_checked("dist/staging/channel-velk-stable.toml", "x");
  // The hash is taken from the staged file, as that is the manifest the update now looks at.
  put(hash_file, sha256_of_published("dist/staging/channel-velk-stable.toml").substr(0, UPDATE_HASH_LEN));
  ASSERT_TRUE(update(stable));
  EXPECT_EQ(requested(), std::vector<std::string>{"/dist/staging/channel-velk-stable.toml.sha256"});

  // Empties the request log so that the dated call is judged alone: it has to fail before the
  // server is contacted.
  server.clear_requests();
  auto dated = update({"nightly", "2018-01-01", HOST});
  ASSERT_FALSE(dated);
  EXPECT_EQ(dated.error().message(), "not a real-world case");
  EXPECT_TRUE(server.requests().empty());
}

// Nothing changes, and the caller learns why: a first install has to fail.
TEST_F(DistUpdate, ManifestFailingItsChecksumIsNotYetAvailable) {
  publish_checked("dist/channel-velk-stable.toml", "manifest-version = \"2\"\ndate = \"2024-05-01\"\n");
  // Replaces the matching checksum with a wrong one of the right length. Fewer than 64 characters
  // would be refused as an invalid checksum file, before any comparison.
  publish("dist/channel-velk-stable.toml.sha256", std::string(64, 'e') + "  channel-velk-stable.toml\n");
  auto result = update_toolchain_from_dist(cfg, hash_file, stable, prefix, false);
  ASSERT_TRUE(result) << result.error().message();
  // The mismatch travels beside a successful result and not as its error, so a caller that reads
  // update_hash alone would take it for an unchanged toolchain.
  EXPECT_EQ(result->update_hash, std::nullopt);
  ASSERT_TRUE(result->checksum_failure);
  const auto* failed = result->checksum_failure->kind().get<kind::ChecksumFailed>();
  ASSERT_NE(failed, nullptr) << result->checksum_failure->message();
  EXPECT_EQ(failed->url, server.url("/dist/channel-velk-stable.toml"));
  EXPECT_TRUE(saw("update not yet available, sorry! try again later"));
  // A missing manifest starts the legacy search; one that does not match its checksum must not.
  EXPECT_FALSE(saw("manifest not found. trying legacy manifest"));
  EXPECT_TRUE(fs::is_empty(prefix_dir));
  EXPECT_FALSE(fs::exists(hash_file));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DistUpdate, BrokenManifestIsAnErrorAndNoFallback) {
  publish_checked("dist/channel-velk-stable.toml", "manifest-version = \"1\"\ndate = \"x\"\n");
  auto result = update(stable);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind().get<kind::UnsupportedVersion>(), nullptr) << result.error().message();
  // No request for a legacy list follows these two: a manifest that exists but cannot be used ends
  // the update.
  EXPECT_EQ(requested(),
            (std::vector<std::string>{"/dist/channel-velk-stable.toml.sha256", "/dist/channel-velk-stable.toml"}));
  EXPECT_TRUE(tmp_is_empty());
}

// A server answering with a huge file neither fills the temporary root nor
// the memory: the answer is refused, naming its URL.
TEST_F(DistUpdate, OversizedChecksumFileOrManifestIsRefused) {
  const std::string manifest = "dist/channel-velk-stable.toml";
  const struct {
    const char* what;
    std::string rel;  // made oversized
    // One byte above the limit, the smallest size that has to be refused.
    std::uintmax_t size;
  } cases[] = {
      {"checksum file", manifest + ".sha256", utils::CHECKSUM_FILE_MAX_SIZE + 1},
      {"manifest", manifest, utils::MANIFEST_MAX_SIZE + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    withdraw_all();
    publish_checked(manifest, "manifest-version = \"2\"\ndate = \"2024-05-01\"\n");
    put(server_root / c.rel, std::string(64, 'e'));
    // The file grows after its checksum was published, so the manifest no longer matches that
    // checksum either. The expected cause is still the size: the limit has to stop the download
    // before hashes are compared.
    fs::resize_file(server_root / c.rel, c.size);
    auto result = update(stable);
    ASSERT_FALSE(result);
    // Position 0 means that the message begins with this text; the destination named after it is
    // left out of the comparison.
    EXPECT_EQ(result.error().message().find("could not download file from '" + server.url("/" + c.rel) + "'"), 0u)
        << result.error().message();
    ASSERT_NE(result.error().cause(), nullptr);
    // Each size is a limit plus one, so size - 1 gives back the limit that the message states.
    EXPECT_EQ(result.error().cause()->message(),
              fmt::format("the file to download is larger than its limit of {} bytes", c.size - 1));
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(DistUpdate, UnreadableRegistryStopsBeforeAnyDownload) {
  // The version of the metadata already in the prefix is read first. An unsupported one ends the
  // update before the first request and before the first notification.
  put(prefix.manifest_file("velk-installer-version"), "99");
  auto result = update(stable);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unsupported metadata version in existing installation: 99");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(seen.empty());
}

TEST_F(DistUpdate, ServerErrorOnTheChecksumFileIsReturned) {
  // A 503 does not say that the manifest is missing. It ends the update after one request, with
  // neither a retry nor the legacy search that a missing file would start.
  server.serve("/dist/channel-velk-stable.toml.sha256", {.status = 503});
  auto result = update(stable);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind().get<kind::DownloadingFile>(), nullptr) << result.error().message();
  EXPECT_EQ(requested(), std::vector<std::string>{"/dist/channel-velk-stable.toml.sha256"});
}

// The manifest road up to the hand-over: what the update itself decides
// around the manifestation.
TEST_F(DistUpdate, ManifestIsAppliedAndItsUpdateHashReturned) {
  using test_support::MockBuild;
  const std::vector<Component> components = {{"velkc", HOST}, {"tolva", HOST}};
  test_support::write_mock_channel(
      server_root,
      {.name = "stable",
       .date = "2024-05-01",
       .packages =
           {{.name = "velk", .version = "1.0 (abc 2024-05-01)", .builds = {{.target = HOST, .components = components}}},
            {.name = "velkc", .version = "1.0", .builds = {{.target = HOST, .files = {{.path = "bin/velkc.exe"}}}}},
            {.name = "tolva", .version = "1.0", .builds = {{.target = HOST, .files = {{.path = "bin/tolva.exe"}}}}}}},
      server.url(""));
  // Walks the directory instead of naming files, so the mock channel decides what exists.
  // generic_string gives forward slashes on Windows too, as URL paths need.
  for (const auto& entry : fs::recursive_directory_iterator(server_root))
    if (entry.is_regular_file()) publish_file(fs::relative(entry.path(), server_root).generic_string());

  auto result = update(stable);
  ASSERT_TRUE(result) << result.error().message();
  // Here the update hash belongs to the manifest; on the legacy road it is taken from the
  // installer tarball.
  EXPECT_EQ(*result, sha256_of_published("dist/channel-velk-stable.toml").substr(0, UPDATE_HASH_LEN));
  EXPECT_TRUE(saw("latest update on 2024-05-01, velk version 1.0 (abc 2024-05-01)"));
  EXPECT_TRUE(fs::exists(prefix_dir / "bin/velkc.exe"));
  // This file marks a prefix that was installed from a manifest. A later legacy update refuses
  // such a prefix.
  EXPECT_TRUE(fs::exists(prefix.manifest_file(DIST_CONFIG_FILE)));
  EXPECT_TRUE(file_names(download_dir).empty());
  EXPECT_TRUE(tmp_is_empty());

  // Nothing to change: the manifest is fetched again (no hash was stored),
  // and the result says unchanged so that no hash gets stored now either.
  server.clear_requests();
  auto again = update(stable);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, std::nullopt);
  // The manifest is read again, but no component tarball is requested, since the installed state
  // already matches it.
  EXPECT_EQ(requested(),
            (std::vector<std::string>{"/dist/channel-velk-stable.toml.sha256", "/dist/channel-velk-stable.toml"}));
}

// The checked download on its own: the checksum file's shape and the
// update-hash file's state.
class DownloadAndCheck : public DistUpdate {
 protected:
  // Both members are ready before the constructor body publishes content with its checksum, so
  // each test of this fixture starts from a valid pair.
  const std::string content = "the file";
  const std::string url = server.url("/f.toml");
  DownloadAndCheck() { publish_checked("f.toml", content); }
  std::string hash() const { return sha256_of_published("f.toml"); }
  // Looks for the exact path, so a request for /f.toml.sha256 does not count.
  bool fetched_the_file() const {
    auto targets = requested();
    return std::ranges::find(targets, "/f.toml") != targets.end();
  }
};

TEST_F(DownloadAndCheck, VerifiedFileAndItsUpdateHash) {
  auto checked = download_and_check(cfg, url, std::nullopt, ".toml", std::nullopt);
  ASSERT_TRUE(checked) << checked.error().message();
  // There are two levels: the outer result says whether the download failed, and the inner
  // optional is empty when the update hash made the download unnecessary.
  ASSERT_TRUE(*checked);
  EXPECT_EQ(slurp((*checked)->file.path()), content);
  EXPECT_TRUE((*checked)->file.path().string().ends_with("_file.toml"));
  EXPECT_EQ((*checked)->update_hash, hash().substr(0, 20));
  EXPECT_TRUE(saw("checksum passed"));
  // Dropping the result deletes the temporary file, so its path must not be used once the owner is
  // gone.
  checked->reset();
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DownloadAndCheck, UpdateHashFileStates) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    // The stored text is compared exactly with the first 20 characters of the hash. With a
    // trailing newline it has 21 characters and as a whole hash 64, so both lead to a download. A
    // missing or unreadable hash file also costs a download, but is no error.
    bool skipped;
    std::string notification;  // "" for none
  } cases[] = {
      {"missing", [] {}, false, "no update hash at: '" + hash_file.string() + "'"},
      {"a directory", [&] { fs::create_directories(hash_file); }, false,
       "no update hash at: '" + hash_file.string() + "'"},
      {"not UTF-8", [&] { put(hash_file, "\xff\xfe"); }, false,
       "can't read update hash file: '" + hash_file.string() + "', can't skip update..."},
      {"trailing newline", [&] { put(hash_file, hash().substr(0, 20) + "\n"); }, false, ""},
      {"whole hash", [&] { put(hash_file, hash()); }, false, ""},
      {"equal", [&] { put(hash_file, hash().substr(0, 20)); }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all also clears the directory that the second row leaves in the file's place.
    fs::remove_all(hash_file);
    c.prepare();
    server.clear_requests();
    // The first two rows expect the same notification; without this, the second could pass on the
    // text recorded for the first.
    seen.clear();
    auto checked = download_and_check(cfg, url, hash_file, ".toml", std::nullopt);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(!*checked, c.skipped);
    // The result and the request log have to agree: a skip means that the file was not requested.
    EXPECT_EQ(fetched_the_file(), !c.skipped);
    EXPECT_EQ(saw(c.notification), !c.notification.empty());
  }
}

TEST_F(DownloadAndCheck, ChecksumFileShapes) {
  // Taken from f.toml, which stays as published; the rows replace its checksum file alone.
  const std::string h = hash();
  struct Case {
    const char* what;
    // The first 64 bytes count and the rest is ignored. The two-byte character after 63 others
    // makes 65 bytes, but the cut after byte 64 falls inside it, so that row is refused like the
    // short ones.
    std::string checksum_file;
    const char* outcome;  // "ok", "short" (refused), "mismatch" (ChecksumFailed)
  } cases[] = {
      {"bare hash", h, "ok"},
      {"with name", h + "  f.toml\n", "ok"},
      {"anything after", h + "garbage", "ok"},
      {"63 characters", h.substr(0, 63), "short"},
      {"empty", "", "short"},
      {"character across byte 64", h.substr(0, 63) + "\xc3\xa9", "short"},
      {"upper case",
       [&] {
         // Upper-casing changes the letters a to f and leaves the digits. The text keeps its 64
         // characters, so it passes the shape check and fails at the comparison, which does not
         // fold case.
         std::string u = h;
         for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return u;
       }(),
       "mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish("f.toml.sha256", c.checksum_file);
    auto checked = download_and_check(cfg, url, std::nullopt, ".toml", std::nullopt);
    // The std::string makes == compare the text; between two const char* it would compare
    // addresses.
    if (std::string(c.outcome) == "ok") {
      ASSERT_TRUE(checked) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked);
    if (std::string(c.outcome) == "short") {
      EXPECT_EQ(checked.error().message(),
                "invalid checksum file from '" + url + ".sha256': it must begin with a 64-character hash");
    } else {
      const auto* failed = checked.error().kind().get<kind::ChecksumFailed>();
      ASSERT_NE(failed, nullptr) << checked.error().message();
      // The error carries the hash of the received bytes and the URL of the file itself, not that
      // of its checksum file.
      EXPECT_EQ(failed->calculated, h);
      EXPECT_EQ(failed->url, url);
    }
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DownloadAndCheck, MissingFilesAreDownloadNotExists) {
  for (const auto& missing_url : {server.url("/nothing.toml"), "file://" + root.string() + "/nothing.toml"}) {
    SCOPED_TRACE(missing_url);
    auto checked = download_and_check(cfg, missing_url, std::nullopt, ".toml", std::nullopt);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().kind().get<kind::DownloadNotExists>(), nullptr) << checked.error().message();
  }
  // The checksum file exists, the file itself does not.
  publish("only-hash.toml.sha256", hash());
  // Now the checksum is found and the second download fails, with the same error kind for the
  // caller.
  auto checked = download_and_check(cfg, server.url("/only-hash.toml"), std::nullopt, ".toml", std::nullopt);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().kind().get<kind::DownloadNotExists>(), nullptr) << checked.error().message();
  EXPECT_TRUE(tmp_is_empty());
}

// Servers without channel manifests: channel lists and installer tarballs.
class LegacyUpdate : public DistUpdate {
 protected:
  // The version goes into the file contents, so a test can tell which installer a file came from.
  static MockInstaller installer(const std::string& version) {
    return {.components = {{.name = "velkc", .files = {{.path = "bin/velkc.exe", .content = "velkc " + version}}},
                           {.name = "tolva", .files = {{.path = "bin/tolva.exe", .content = "tolva " + version}}}}};
  }
  // An installer tarball with its checksum file, published at rel.
  void publish_installer(const std::string& rel, const MockInstaller& mock) {
    // The directory may be gone: the error table removes the whole server root before each row.
    fs::create_directories((server_root / rel).parent_path());
    test_support::write_installer_tarball(server_root / rel, mock, Compression::Gz);
    publish_checked_file(rel);
  }
  std::string installer_name = std::string("velk-stable-") + HOST + ".tar.gz";
  // The list names an installer for another target first, so an update that took the first line
  // instead of the line for its own target would fail.
  void publish_stable(const std::string& version) {
    publish_checked("dist/channel-velk-stable", "velk-stable-i686-pc-windows-msvc.tar.gz\n" + installer_name + "\n");
    publish_installer("dist/" + installer_name, installer(version));
  }
};

TEST_F(LegacyUpdate, ChannelListLeadsToTheInstallerOfTheTarget) {
  publish_stable("1");
  auto result = update(stable);
  ASSERT_TRUE(result) << result.error().message();
  const std::string installer_hash = sha256_of_published("dist/" + installer_name);
  EXPECT_EQ(*result, installer_hash.substr(0, 20));
  // The missing TOML checksum leads to the list, and the list to the installer. For both, the
  // checksum is fetched before the file it covers.
  EXPECT_EQ(requested(), (std::vector<std::string>{"/dist/channel-velk-stable.toml.sha256",
                                                   "/dist/channel-velk-stable.sha256", "/dist/channel-velk-stable",
                                                   "/dist/" + installer_name + ".sha256", "/dist/" + installer_name}));
  for (const auto& text :
       {"manifest not found. trying legacy manifest", "downloading component 'velk'", "installing component 'velk'"})
    EXPECT_TRUE(saw(text)) << text;
  EXPECT_EQ(slurp(prefix_dir / "bin/velkc.exe"), "velkc 1");
  EXPECT_EQ(slurp(prefix_dir / "bin/tolva.exe"), "tolva 1");
  EXPECT_EQ(slurp(prefix.manifest_file("components")), "tolva\nvelkc\n");
  EXPECT_FALSE(fs::exists(prefix.manifest_file(DIST_CONFIG_FILE)));
  EXPECT_TRUE(tmp_is_empty());

  // The same installer again: its update hash says so, it is not fetched.
  put(hash_file, result->value());
  server.clear_requests();
  auto again = update(stable);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, std::nullopt);
  // The last request is the checksum: it matches the stored hash, so the tarball is left alone.
  EXPECT_EQ(requested().back(), "/dist/" + installer_name + ".sha256");

  // A new installer replaces every installed component.
  publish_installer("dist/" + installer_name,
                    {.components = {{.name = "velkc", .files = {{.path = "bin/velkc2.exe", .content = "2"}}}}});
  auto changed = update(stable);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_TRUE(*changed);
  // The whole tree is compared. tolva is gone although the new installer does not mention it: what
  // an installer leaves out is removed, not kept.
  EXPECT_EQ(component_tests::snapshot(prefix_dir),
            (component_tests::Tree{{"bin", "<dir>"},
                                   {"bin/velkc2.exe", "2"},
                                   {"lib", "<dir>"},
                                   {"lib/velklib", "<dir>"},
                                   {"lib/velklib/components", "velkc\n"},
                                   {"lib/velklib/manifest-velkc", "file:bin/velkc2.exe\n"},
                                   {"lib/velklib/velk-installer-version", "3"}}));
}

TEST_F(LegacyUpdate, DatedChannelsAndVersions) {
  publish_checked("dist/2018-01-01/channel-velk-nightly", std::string("velk-nightly-") + HOST + ".tar.gz\n");
  publish_installer(std::string("dist/2018-01-01/velk-nightly-") + HOST + ".tar.gz", installer("n"));
  auto nightly = update({"nightly", "2018-01-01", HOST});
  ASSERT_TRUE(nightly) << nightly.error().message();
  EXPECT_EQ(requested().at(0), "/dist/2018-01-01/channel-velk-nightly.toml.sha256");
  EXPECT_EQ(requested().back(), std::string("/dist/2018-01-01/velk-nightly-") + HOST + ".tar.gz");

  // A version has no list: its one candidate is named after it.
  fs::remove_all(prefix_dir);
  // Starts over with an empty prefix, so the file read at the end can come from the second
  // installer alone.
  fs::create_directories(prefix_dir);
  server.clear_requests();
  publish_installer(std::string("dist/velk-1.8.0-") + HOST + ".tar.gz", installer("1.8.0"));
  auto version = update({"1.8.0", std::nullopt, HOST});
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(requested(), (std::vector<std::string>{"/dist/channel-velk-1.8.0.toml.sha256",
                                                   std::string("/dist/velk-1.8.0-") + HOST + ".tar.gz.sha256",
                                                   std::string("/dist/velk-1.8.0-") + HOST + ".tar.gz"}));
  EXPECT_EQ(slurp(prefix_dir / "bin/velkc.exe"), "velkc 1.8.0");
}

TEST_F(LegacyUpdate, ErrorsHaveTheirOwnTexts) {
  const std::string installer_path = "dist/" + installer_name;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    ToolchainDesc toolchain;
    // The start of the message; what follows, such as a calculated hash, is not compared.
    std::string message;
    std::string cause;  // "" for none
  } cases[] = {
      {"no list", [] {}, stable, "no release found for 'stable'", ""},
      {"list fails", [&] { serve("/dist/channel-velk-stable.sha256", {.status = 500}); }, stable,
       "failed to download manifest for 'stable'",
       "could not download file from '" + server.url("/dist/channel-velk-stable.sha256") + "' to '"},
      {"list checksum",
       [&] {
         publish_checked("dist/channel-velk-stable", installer_name + "\n");
         publish("dist/channel-velk-stable.sha256", std::string(64, '0'));
       },
       stable, "checksum failed, expected: '" + std::string(64, '0') + "', calculated: '", ""},
      {"no installer for the target",
       [&] { publish_checked("dist/channel-velk-stable", "velk-stable-i686-pc-windows-msvc.tar.gz\n\n"); }, stable,
       std::string("binary package was not provided for '") + HOST + "'", ""},
      {"dist config",
       [&] {
         // The server side is complete, so the refusal comes from the file put into the prefix on
         // the next line.
         publish_stable("1");
         put(prefix.manifest_file(DIST_CONFIG_FILE), "config_version = \"1\"\n");
       },
       stable, "the server unexpectedly provided an obsolete version of the distribution manifest", ""},
      {"missing installer", [&] { publish_checked("dist/channel-velk-stable", installer_name + "\n"); }, stable,
       "could not download nonexistent velk version `stable-x86_64-pc-windows-msvc`",
       "could not download file from '" + server.url("/" + installer_path) + ".sha256' to '"},
      {"missing version",
       [] {},
       {"1.8.0", std::nullopt, HOST},
       "could not download nonexistent velk version `1.8.0-x86_64-pc-windows-msvc`",
       "could not download file"},
      {"installer checksum",
       [&] {
         publish_stable("1");
         publish(installer_path + ".sha256", std::string(64, '1'));
       },
       stable, "checksum failed, expected: '" + std::string(64, '1') + "'", ""},
      // Once a success that installed nothing.
      {"installer without components",
       [&] {
         publish_checked("dist/channel-velk-stable", installer_name + "\n");
         publish_installer(installer_path, {});
       },
       stable, "the installer from '" + server.url("/" + installer_path) + "' holds no components", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    withdraw_all();
    // Files of one row would change the next: the missing installer row depends on the tarball
    // from the dist config row being gone.
    fs::remove_all(server_root);
    fs::remove_all(prefix_dir);
    fs::create_directories(prefix_dir);
    c.prepare();
    // Taken after prepare, since one row writes into the prefix itself.
    auto before = component_tests::snapshot(prefix_dir);
    auto result = update(c.toolchain);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with(c.message)) << result.error().message();
    if (c.cause.empty()) {
      // The streamed text is evaluated when the comparison fails, that is when cause() is not
      // null.
      EXPECT_EQ(result.error().cause(), nullptr) << result.error().cause()->message();
    } else {
      ASSERT_NE(result.error().cause(), nullptr);
      EXPECT_TRUE(result.error().cause()->message().starts_with(c.cause)) << result.error().cause()->message();
    }
    EXPECT_EQ(component_tests::snapshot(prefix_dir), before);
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(LegacyUpdate, FailedInstallRollsThePrefixBack) {
  publish_stable("1");
  ASSERT_TRUE(update(stable));
  // Something the registry does not know stands where the new installer
  // puts a file.
  put(prefix_dir / "share/doc.txt", "mine");
  // The snapshot holds version 1 and the foreign file; both have to survive the rollback.
  auto before = component_tests::snapshot(prefix_dir);
  // velkc and tolva get new contents as well, so a rollback that missed one of them would show in
  // the snapshot.
  auto conflicting = installer("2");
  conflicting.components.push_back({.name = "docs", .files = {{.path = "share/doc.txt", .content = "theirs"}}});
  const struct {
    const char* what;
    MockInstaller broken;
    std::string message;
  } cases[] = {
      {"conflict", conflicting, "failed to install component: 'docs', detected conflict: '\"share/doc.txt\"'"},
      {"no components", {}, "the installer from '" + server.url("/dist/" + installer_name) + "' holds no components"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the rollback message of the first row could satisfy the check in the second.
    seen.clear();
    // The broken installer is published with a matching checksum, so it passes the download and
    // fails in the installation.
    publish_installer("dist/" + installer_name, c.broken);
    auto result = update(stable);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(saw("rolling back changes"));
    EXPECT_EQ(component_tests::snapshot(prefix_dir), before);
    EXPECT_TRUE(tmp_is_empty());
  }
}

}  // namespace
}  // namespace dist_tests
