/*
 * Downloads packages from a test server into the cache directory and checks that they end up under
 * their SHA-256 hash. Most tests first place a complete or partial file there, then fetch, and
 * look at the files, the requests and the notifications left behind. Those records accumulate
 * within a test, so they are cleared before a second attempt is examined. Other tests cover the
 * steps around the download: choosing sources from a manifest, rewriting the server in a URL,
 * fetching components and removing cached files.
 */
#include "src/dist/package_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "src/dist/manifest_toml.h"
#include "src/utils/hash.h"
#include "tests/dist/dist_fixture.h"
#include "tests/download/fixture.h"

namespace dist_tests {
namespace {

using download::testing::parsed;
using download::testing::pattern;
using test_support::Response;
using namespace vizadi;
using namespace vizadi::dist;

std::string sha256_of(const std::string& bytes) {
  utils::Sha256 hasher;
  hasher.update(std::as_bytes(std::span(bytes)));
  // Finishing consumes the hasher, hence the move. The hex text serves both as the expected
  // checksum and as the file name in the cache.
  return std::move(hasher).finish_hex();
}

class PackageCache : public DistTest {
 protected:
  // Members are initialised in the order they are declared: the hash is computed from the body and
  // both paths are built from the hash, so these four lines must keep their order.
  const std::string body = pattern(100000);
  const std::string hash = sha256_of(body);
  fs::path cached = download_dir / hash;
  fs::path partial = download_dir / (hash + ".partial");

  PackageCache() { server.serve("/pkg.tar.xz", {.body = body}); }
  // One full attempt with the correct hash. Calling it again within a test shows what the attempt
  // before it left in the cache.
  Result<fs::path> fetch() { return download_package(cfg, parsed(server.url("/pkg.tar.xz")), hash); }
  // The Range header of the i-th request, "" when it had none.
  std::string range_of_request(std::size_t i) const {
    // Asking for a request that was not made throws from `at` and fails the test, so an empty
    // result always means a request without the header.
    auto headers = server.requests().at(i).headers;
    return headers.contains("range") ? headers.at("range") : "";
  }
};

TEST_F(PackageCache, FreshDownloadLandsUnderItsHash) {
  auto path = fetch();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, cached);
  EXPECT_EQ(slurp(cached), body);
  // The complete listing is compared, which also proves that no ".partial" file is left beside the
  // finished one.
  EXPECT_EQ(file_names(download_dir), std::vector<std::string>{hash});
  EXPECT_EQ(seen.front(), "creating Download Directory directory: '" + download_dir.string() + "'");
  EXPECT_TRUE(saw("checksum passed"));
}

TEST_F(PackageCache, FileThatStillVerifiesIsReusedWithoutARequest) {
  put(cached, body);
  auto path = fetch();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, cached);
  EXPECT_TRUE(server.requests().empty());
  // The list is compared as a whole: the cached file is hashed again before it is reused, and
  // nothing else is reported.
  EXPECT_EQ(seen, (std::vector<std::string>{"reusing previously downloaded file", "checksum passed"}));
}

TEST_F(PackageCache, AlteredFileIsDeletedAndFetchedAgain) {
  put(cached, "tampered");
  auto path = fetch();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(slurp(cached), body);
  // A cached file with the wrong content is a warning and not an error: the call goes on to make
  // one request and succeeds.
  EXPECT_EQ(seen.at(0), "bad checksum for cached download");
  EXPECT_EQ(levels.at(0), NotificationLevel::Warn);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PackageCache, PartialFileIsResumedAndRenamedIntoPlace) {
  put(partial, body.substr(0, 40000));
  auto path = fetch();
  ASSERT_TRUE(path) << path.error().message();
  // The partial file holds bytes 0 to 39999, so the request asks for everything from offset 40000.
  // The checksum has to cover the old bytes as well as the new ones.
  EXPECT_EQ(range_of_request(0), "bytes=40000-");
  EXPECT_EQ(slurp(cached), body);
  EXPECT_EQ(file_names(download_dir), std::vector<std::string>{hash});
  EXPECT_TRUE(saw("resuming partial download"));
}

// A partial file whose bytes are wrong would be resumed and fail again on
// every later attempt: it is deleted, and the next attempt starts afresh.
TEST_F(PackageCache, PartialFileFailingItsChecksumIsDeleted) {
  // The server continues after these 40000 wrong bytes, so the transfer itself succeeds and the
  // fault shows only when the whole file is hashed.
  put(partial, std::string(40000, 'x'));
  auto failed = fetch();
  ASSERT_FALSE(failed);
  const auto* checksum = failed.error().kind().get<kind::ChecksumFailed>();
  ASSERT_NE(checksum, nullptr) << failed.error().message();
  EXPECT_EQ(checksum->expected, hash);
  EXPECT_EQ(checksum->url, server.url("/pkg.tar.xz"));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(cached));

  // Without this, index 0 below would still be the ranged request of the failed attempt.
  server.clear_requests();
  ASSERT_TRUE(fetch());
  EXPECT_EQ(range_of_request(0), "");
  EXPECT_EQ(slurp(cached), body);
}

// A partial file as long as the package or longer gets 416 for its range:
// the download starts again from zero.
TEST_F(PackageCache, RefusedResumeStartsAgainFromZero) {
  // The curl row has to come last, because the variable set for it is not unset again within the
  // loop.
  for (auto [size, curl] : {std::pair{body.size(), false}, {body.size() + 10, false}, {body.size(), true}}) {
    SCOPED_TRACE(testing::Message() << size << (curl ? " curl" : " http client"));
    if (curl) env.set("VIZADI_USE_CURL", "");
    // The round before left a verified file here; it would be reused and no request would be made.
    fs::remove(cached);
    server.clear_requests();
    put(partial, std::string(size, 'y'));
    auto path = fetch();
    ASSERT_TRUE(path) << path.error().message();
    // One call makes both requests: the ranged one that is refused, then one without a range. The
    // caller sees only the success.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(range_of_request(0), "bytes=" + std::to_string(size) + "-");
    EXPECT_EQ(range_of_request(1), "");
    EXPECT_EQ(slurp(cached), body);
    EXPECT_FALSE(fs::exists(partial));
  }
}

// A server that answers a range request with the whole body cannot continue
// the partial file; keeping it would fail every later attempt the same way.
TEST_F(PackageCache, ResumeIgnoredByTheServerStartsAgainFromZero) {
  server.serve("/whole.tar.xz", {.body = body, .honour_range = false});
  for (bool curl : {false, true}) {
    SCOPED_TRACE(curl ? "curl" : "http client");
    if (curl) env.set("VIZADI_USE_CURL", "");
    fs::remove(cached);
    server.clear_requests();
    put(partial, body.substr(0, 40000));
    // The cache goes by hash and not by URL, so this address uses the same cached and partial
    // paths as the fixture's own package.
    auto path = download_package(cfg, parsed(server.url("/whole.tar.xz")), hash);
    ASSERT_TRUE(path) << path.error().message();
    // The whole body sent in answer to the range cannot be appended at offset 40000, so a second
    // request without a range is expected.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(range_of_request(0), "bytes=40000-");
    EXPECT_EQ(range_of_request(1), "");
    EXPECT_EQ(slurp(cached), body);
    EXPECT_FALSE(fs::exists(partial));
  }
}

TEST_F(PackageCache, FailedDownloadKeepsThePartialFile) {
  // The connection closes after 50000 bytes, and exactly those must stay in the partial file. The
  // error is one of downloading and not of the checksum, which would have deleted the file.
  server.serve("/cut.tar.xz", {.body = body, .close_after_bytes = 50000});
  auto failed = download_package(cfg, parsed(server.url("/cut.tar.xz")), hash);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().kind().get<kind::DownloadingFile>(), nullptr) << failed.error().message();
  EXPECT_EQ(slurp(partial), body.substr(0, 50000));

  server.clear_requests();
  // This fetch uses a different URL, yet it resumes at 50000 because the partial file is named
  // after the hash alone.
  ASSERT_TRUE(fetch());
  EXPECT_EQ(range_of_request(0), "bytes=50000-");
  EXPECT_EQ(slurp(cached), body);
}

// An error page is no part of the package: nothing of it stays in the
// partial file, so the next attempt against a good server succeeds.
TEST_F(PackageCache, ErrorAnswerLeavesNothingToResume) {
  for (bool curl : {true, false}) {
    SCOPED_TRACE(curl ? "libcurl" : "HTTP client");
    if (curl)
      env.set("VIZADI_USE_CURL", "1");
    else
      env.unset("VIZADI_USE_CURL");
    // The second round must start without the package that the first one stored, or the fetch
    // would be answered from the cache and never meet the error page.
    fs::remove_all(download_dir);
    server.serve("/pkg.tar.xz", {.status = 503, .body = "<html><body>Service Unavailable</body></html>\n"});
    auto failed = fetch();
    ASSERT_FALSE(failed);
    // Both no file and an empty file are accepted, since neither leaves bytes that a later attempt
    // would resume from.
    EXPECT_TRUE(!fs::exists(partial) || fs::file_size(partial) == 0);

    server.serve("/pkg.tar.xz", {.body = body});
    auto path = fetch();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(slurp(cached), body);
  }
}

// Only a SHA-256 hash names a file in the cache. Any other text can never
// match a download: it fails its checksum, and nothing is fetched, written
// or deleted for it.
TEST_F(PackageCache, HashThatIsNoCacheNameFailsItsChecksum) {
  put(root / "victim", "keep");
  std::string upper = hash;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const std::string url = server.url("/pkg.tar.xz");
  // The uppercase text spells the same hash but is still refused, as names in the cache are
  // lowercase. The others are a path leading out of the directory, a hash one digit short and an
  // empty text.
  for (const std::string& bad : {upper, std::string("../victim"), hash.substr(1), std::string()}) {
    SCOPED_TRACE(bad);
    auto failed = download_package(cfg, parsed(url), bad);
    ASSERT_FALSE(failed);
    const auto* checksum = failed.error().kind().get<kind::ChecksumFailed>();
    ASSERT_NE(checksum, nullptr) << failed.error().message();
    EXPECT_EQ(checksum->url, url);
    EXPECT_EQ(checksum->expected, bad);
    // The outer error looks like any failed checksum; the cause beneath it tells that the name was
    // refused before a download began.
    ASSERT_NE(failed.error().cause(), nullptr);
    EXPECT_TRUE(failed.error().cause()->message().starts_with("refusing to name a downloaded file"));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(slurp(root / "victim"), "keep");
  // Not even the download directory has been created, so the hash must be checked before any other
  // step.
  EXPECT_FALSE(fs::exists(download_dir));
}

// What the manifest offers for each component, and what is made of it.
TEST_F(PackageCache, SourcesPreferXzOnlyWithBothItsUrlAndHash) {
  // Two different hashes show which of the two archives a source was taken from.
  const std::string h1(64, '1'), h2(64, '2');
  auto manifest = parse_channel_manifest(R"(
manifest-version = "2"
date = "2024-05-01"
[pkg.both]
version = "1"
[pkg.both.target.x]
available = true
url = "gz-both"
hash = ")" + h1 + R"("
xz_url = "xz-both"
xz_hash = ")" + h2 + R"("
[pkg.url-only]
version = "1"
[pkg.url-only.target."*"]
available = true
url = "gz-url-only"
hash = ")" + h1 + R"("
xz_url = "xz-url-only"
[pkg.hash-only]
version = "1"
[pkg.hash-only.target."*"]
available = true
url = "gz-hash-only"
hash = ")" + h1 + R"("
xz_hash = ")" + h2 + R"("
[pkg.gone]
version = "1"
[pkg.gone.target."*"]
available = false
)");
  ASSERT_TRUE(manifest) << manifest.error().message();
  // A target of "*" in the manifest serves any request without an entry of its own, which is how
  // "hash-only" is found for "anything".
  auto sources = select_package_sources(
      *manifest, {{"both", "x"}, {"url-only", std::nullopt}, {"gone", std::nullopt}, {"hash-only", "anything"}});
  ASSERT_TRUE(sources) << sources.error().message();
  // Four components are asked for and three come back: "gone" is listed as unavailable and is left
  // out without an error. The others keep the order of the request, so "hash-only" moves up to
  // index 2.
  ASSERT_EQ(sources->size(), 3u);
  EXPECT_EQ((*sources)[0].url, "xz-both");
  EXPECT_EQ((*sources)[0].hash, h2);
  EXPECT_EQ((*sources)[0].format, PackageFormat::Xz);
  EXPECT_EQ((*sources)[1].url, "gz-url-only");
  EXPECT_EQ((*sources)[1].format, PackageFormat::Gz);
  EXPECT_EQ((*sources)[2].url, "gz-hash-only");
  // The source carries the target that was asked for, not the "*" that matched it.
  EXPECT_EQ((*sources)[2].component, (Component{"hash-only", "anything"}));

  // One unknown package fails the whole selection, even though "both" could be served.
  auto missing = select_package_sources(*manifest, {{"both", "x"}, {"nope", std::nullopt}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "package not found: 'nope'");
  // Here the package exists, but it has neither a "y" entry nor a "*" to fall back on, which gives
  // a different error from an unknown package.
  auto no_target = select_package_sources(*manifest, {{"both", "y"}});
  ASSERT_FALSE(no_target);
  EXPECT_TRUE(no_target.error().message().starts_with("target 'y' not found in channel"))
      << no_target.error().message();
}

TEST(DistServerRewrite, EveryOccurrenceLeftToRight) {
  const std::string d(DEFAULT_DIST_SERVER);
  // A URL that does not contain the built-in server comes back unchanged, and an occurrence inside
  // the query is replaced just like the one at the front.
  struct Case {
    std::string url, server, expected;
  } cases[] = {
      {d + "/dist/a.tar.xz", "http://127.0.0.1:1", "http://127.0.0.1:1/dist/a.tar.xz"},
      {"https://elsewhere.example/a.tar.xz", "http://127.0.0.1:1", "https://elsewhere.example/a.tar.xz"},
      {d + "/x?from=" + d, "http://m", "http://m/x?from=http://m"},
      // A server whose URL contains the built-in one is not rewritten again.
      {d + "/a", d + "/mirror", d + "/mirror/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_dist_server(c.url, c.server), c.expected) << c.url;
}

// The server is compared as plain text, so a trailing slash alone already counts as an override.
TEST(DistServerRewrite, OverriddenUnlessExactlyTheBuiltInServer) {
  const std::filesystem::path dir;
  const DistNotifyHandler notify;
  for (auto [server, overridden] : {std::pair{std::string(DEFAULT_DIST_SERVER), false},
                                    {std::string(DEFAULT_DIST_SERVER) + "/", true},
                                    {std::string("http://127.0.0.1:1"), true}}) {
    temp::Cfg temp_cfg{dir, server, nullptr};
    DownloadCfg cfg{"", temp_cfg, dir, notify};
    EXPECT_EQ(dist::server_overridden(cfg), overridden) << server;
  }
}

class ComponentDownloads : public PackageCache {
 protected:
  // The rows are chosen so that the requests tell what happened: for "velkc" the server has the xz
  // path but not the gz path, and for "velk-std" it has nothing at all. The rename entry makes
  // "velk-std" appear under its old name in messages.
  Manifest manifest_for(const std::string& url_base) {
    auto manifest = parse_channel_manifest(R"(
manifest-version = "2"
date = "2024-05-01"
[pkg.velkc]
version = "1"
[pkg.velkc.target.x86_64-pc-windows-msvc]
available = true
url = ")" + url_base + R"(/pkg.tar.gz"
hash = ")" + hash + R"("
xz_url = ")" + url_base + R"(/pkg.tar.xz"
xz_hash = ")" + hash + R"("
[pkg.velk-std]
version = "1"
[pkg.velk-std.target.i686-pc-windows-msvc]
available = true
url = ")" + url_base + R"(/missing.tar.gz"
hash = ")" + std::string(64, 'a') + R"("
[renames.velk-std-old]
to = "velk-std"
)");
    // A fatal gtest assertion can only be used in a function returning void, so a manifest that
    // does not parse is reported by throwing.
    if (!manifest) throw std::runtime_error(manifest.error().message());
    return std::move(*manifest);
  }
  const std::string host = "x86_64-pc-windows-msvc";
};

TEST_F(ComponentDownloads, BuiltInServerIsReplacedWhenOverridden) {
  // The manifest names the built-in server. With the last argument true, its URLs are redirected
  // to this one, so the request has to arrive here.
  temp_cfg.dist_server = server.url("");
  Manifest manifest = manifest_for(std::string(DEFAULT_DIST_SERVER));
  auto sources = select_package_sources(manifest, {{"velkc", host}});
  ASSERT_TRUE(sources);
  auto fetched = download_component_packages(std::move(*sources), cfg, manifest, host, notify, true);
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(requested(), std::vector<std::string>{"/pkg.tar.xz"});
  ASSERT_EQ(fetched->packages.size(), 1u);
  EXPECT_EQ(fetched->packages[0].path, cached);
  EXPECT_EQ(fetched->packages[0].format, PackageFormat::Xz);
  EXPECT_EQ(fetched->downloaded_hashes, std::vector<std::string>{hash});
  EXPECT_EQ(seen.at(0), "downloading component 'velkc'");

  // Not overridden: the URL is used as the manifest gives it, and the file
  // already in the cache is used again without asking anyone.
  server.clear_requests();
  seen.clear();
  // The first call was given the list by move, so it has to be selected again before it can be
  // passed on.
  sources = select_package_sources(manifest, {{"velkc", host}});
  fetched = download_component_packages(std::move(*sources), cfg, manifest, host, notify, false);
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(seen, (std::vector<std::string>{"downloading component 'velkc'", "reusing previously downloaded file",
                                            "checksum passed"}));
}

TEST_F(ComponentDownloads, FailureNamesTheComponentAndStopsThePhase) {
  Manifest manifest = manifest_for(server.url(""));
  // The component that will fail comes first. Had the phase gone on after it, a request for
  // "/pkg.tar.xz" would appear in the list checked below.
  auto sources = select_package_sources(manifest, {{"velk-std", "i686-pc-windows-msvc"}, {"velkc", host}});
  ASSERT_TRUE(sources);
  auto failed = download_component_packages(std::move(*sources), cfg, manifest, host, notify, false);
  ASSERT_FALSE(failed);
  // Messages use the old name from the manifest's renames, and the target is added because it
  // differs from the host; for "velkc" on the host the notification gives the name alone.
  EXPECT_EQ(failed.error().message(), "component download failed for velk-std-old-i686-pc-windows-msvc");
  ASSERT_NE(failed.error().cause(), nullptr);
  // The cause is held through a more general type. Casting to a reference throws if it is not an
  // Error, which also fails the test.
  EXPECT_NE(dynamic_cast<const Error&>(*failed.error().cause()).kind().get<kind::DownloadNotExists>(), nullptr);
  EXPECT_EQ(seen.at(0), "downloading component 'velk-std-old' for 'i686-pc-windows-msvc'");
  EXPECT_EQ(requested(), std::vector<std::string>{"/missing.tar.gz"});

  auto bad_url = download_component_packages({{{"velkc", host}, "not a url", PackageFormat::Gz, hash}}, cfg, manifest,
                                             host, notify, false);
  ASSERT_FALSE(bad_url);
  // A URL that cannot be parsed is reported directly, without the "component download failed"
  // message around it.
  EXPECT_EQ(bad_url.error().message(), "failed to parse url: not a url");
}

class CacheCleanUp : public DistTest {
 protected:
  // Each is 64 hexadecimal digits long and so has the form of a SHA-256 hash, which a cached
  // file's name must have.
  const std::string a = std::string(64, 'a'), b = std::string(64, 'b'), c = std::string(64, 'c');
};

TEST_F(CacheCleanUp, DeletesOnlyTheFilesOfTheGivenHashes) {
  for (const auto& name : {a, b, c, a + ".partial"}) put(download_dir / name, "x");
  put(root / "victim", "keep");
  // Besides two real entries, the list holds a repeated hash, a path leading out of the directory
  // and a hash with no file. None of them may cause a report, and the partial file of a deleted
  // hash stays.
  clean_download_cache(cfg, {a, b, a, "../victim", std::string(64, 'd')});
  EXPECT_EQ(file_names(download_dir), (std::vector<std::string>{a + ".partial", c}));
  EXPECT_EQ(slurp(root / "victim"), "keep");
  EXPECT_TRUE(seen.empty());
}

// The update before it has been committed: a file that cannot be deleted
// is reported, never turned into a failure of the update.
TEST_F(CacheCleanUp, FailedDeletionIsANonFatalReport) {
  for (const auto& name : {a, b}) put(download_dir / name, "x");
  // While this object lives, removing a file fails with EACCES, so it must be created after the
  // files are in place and before the clean-up.
  platform::fault::Scoped failing(platform::fault::Op::RemoveFile, EACCES);
  clean_download_cache(cfg, {a, b});
  // Two deletions are asked for under the fault, yet a single report at error level is expected,
  // and both files are still there afterwards.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "cleaning up cached downloads");
  EXPECT_EQ(levels[0], NotificationLevel::Error);
  EXPECT_EQ(file_names(download_dir), (std::vector<std::string>{a, b}));
}

}  // namespace
}  // namespace dist_tests
