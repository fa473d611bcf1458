// The package cache shared between runs, each run played here by locks of
// its own (another opening of the lock file is another holder, in this
// process as in another).
#include "src/dist/cache_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "src/dist/package_cache.h"
#include "src/utils/hash.h"
#include "tests/dist/dist_fixture.h"
#include "tests/download/fixture.h"

namespace dist_tests {
namespace {

using download::testing::parsed;
using namespace vizadi;
using namespace vizadi::dist;

class SharedCache : public DistTest {
 protected:
  SharedCache() { fs::create_directories(tmp); }
  CacheLock claim(const std::string& hash) const {
    auto lock = CacheLock::claim(temp_cfg, hash);
    if (!lock) throw std::runtime_error(lock.error().message());
    return std::move(*lock);
  }
  const std::string a = std::string(64, 'a'), b = std::string(64, 'b');
};

// A clean-up leaves alone the file that another run still holds; the last
// run done with it deletes it, and its lock file with it.
TEST_F(SharedCache, CleanUpSkipsAFileAnotherRunHolds) {
  for (const auto& name : {a, b}) put(download_dir / name, "x");
  std::optional<CacheLock> other = claim(a);
  clean_download_cache(cfg, {a, b});
  EXPECT_EQ(file_names(download_dir), std::vector<std::string>{a});
  EXPECT_TRUE(seen.empty());

  other.reset();
  clean_download_cache(cfg, {a});
  EXPECT_EQ(file_names(download_dir), std::vector<std::string>{});
  EXPECT_TRUE(tmp_is_empty()) << testing::PrintToString(file_names(tmp));
}

// A run that finds another downloading the package waits for it and uses
// what it fetched, without a request of its own.
TEST_F(SharedCache, ARunWaitsForAnothersDownloadAndUsesItsFile) {
  const std::string body = "the package";
  utils::Sha256 hasher;
  hasher.update(std::as_bytes(std::span(body)));
  const std::string hash = std::move(hasher).finish_hex();
  server.serve("/pkg.tar.xz", {.body = body});
  std::optional<CacheLock> downloading;
  downloading.emplace(std::move(*CacheLock::fetching(temp_cfg, hash)));

  auto waiting = std::async(std::launch::async, [&] {
    const CacheLock claimed = claim(hash);
    return download_package(cfg, parsed(server.url("/pkg.tar.xz")), hash);
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  put(download_dir / hash, body);
  downloading.reset();
  auto path = waiting.get();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, download_dir / hash);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(saw("reusing previously downloaded file"));
}

// Lock files that killed runs left go; a held one, and every other kind of
// lock, stays.
TEST_F(SharedCache, StaleLockFilesGo) {
  const CacheLock held = claim(b);
  for (const std::string& name : {a + ".lock", std::string("0123456789abcdef.lock"), std::string("settings.lock")})
    put(tmp / name, "");
  CacheLock::remove_stale(temp_cfg);
  EXPECT_EQ(file_names(tmp), (std::vector<std::string>{"0123456789abcdef.lock", b + ".lock", "settings.lock"}));
}

}  // namespace
}  // namespace dist_tests
