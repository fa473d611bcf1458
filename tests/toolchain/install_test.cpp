/*
 * Installs, updates and links toolchains against a mock distribution server on disk, and checks
 * the outcome, the files and the order of notifications. The fixture publishes a first channel and
 * builds one configuration that points to it; tests then publish again or damage the served files
 * to steer the next install. An install is judged by two pieces of state, the toolchain's
 * directory and the hash file in the update-hashes folder, and several tests remove just one of
 * them. Calling forget before a step makes positions in world.notes count from that step.
 */
#include "src/toolchain/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/panic.h"
#include "src/dist/names.h"
#include "tests/support/mock_dist.h"
#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using test_files::put;
using test_files::slurp;

const std::string HOST(dist::BUILD_TRIPLE);
const std::string STABLE = "stable-" + HOST;

// A configuration whose distribution server is a mock one behind file: URLs.
class InstallTest : public ::testing::Test {
 protected:
  // The server variable has to be set before the build, which copies it into the configuration.
  // Publishing later needs no new build, since the address stays the same and only the files
  // behind it change.
  InstallTest() {
    world.env.set("VIZADI_DIST_SERVER", server_url);
    publish("2024-05-01", "velkc 1\n");
    cfg = world.build();
    // Made by the first lock otherwise, with a notice of its own.
    std::filesystem::create_directories(cfg->temp_files.root_directory);
  }

  void publish(const std::string& date, const std::string& velkc) {
    test_support::write_mock_channel(
        server_root, test_support::mock_toolchain("stable", date, HOST, {{"bin/velkc.exe", velkc}}), server_url);
  }
  // Makes the published velkc package of that date unusable.
  void break_package(const std::string& date) {
    // Both archive forms are spoiled, so it does not matter which one the installer picks. The
    // manifest stays intact, so the install gets as far as the package and fails there.
    for (const char* ext : {".tar.xz", ".tar.gz"})
      put(server_root / "dist" / date / ("velkc-1.0.0-" + HOST + ext), "not what the manifest's hash says");
  }
  Toolchain toolchain(const std::string& name) { return toolchain_by_name(*cfg, name, true).value(); }
  fs::path hash_file() const { return cfg->update_hashes_folder / STABLE; }
  // The notifications of the next step only.
  void forget() { world.notes.clear(); }
  bool saw(const std::string& text) const { return std::ranges::find(world.notes, text) != world.notes.end(); }

  // The order of these members matters: server_root and server_url are initialised from world, and
  // cfg, declared last, is destroyed first, while the notes its handler writes to still exist.
  testing::ConfigWorld world;
  fs::path server_root = world.env.root() / "server";
  std::string server_url = "file://" + server_root.string();
  std::unique_ptr<Config> cfg;
};

TEST_F(InstallTest, InstallsThenFindsItUnchanged) {
  auto stable = toolchain("stable");
  forget();
  EXPECT_EQ(install_toolchain_from_dist(stable, false).value(), InstallOutcome::Installed);
  ASSERT_GE(world.notes.size(), 3u);
  EXPECT_EQ(world.notes[0], "creating update-hash directory: '" + cfg->update_hashes_folder.string() + "'");
  EXPECT_EQ(world.notes[1], "installing toolchain '" + STABLE + "'");
  EXPECT_EQ(world.notes[2], "toolchain directory: '" + stable.path().string() + "'");
  EXPECT_EQ(world.notes.back(), "toolchain '" + STABLE + "' installed");
  EXPECT_EQ(slurp(stable.path() / "bin/velkc.exe"), "velkc 1\n");
  EXPECT_TRUE(toolchain_exists(stable));
  const std::string hash = slurp(hash_file());
  EXPECT_EQ(hash.size(), 20u);

  forget();
  // The time stamp shows that an unchanged install leaves the hash file alone; a rewrite with the
  // same hash would pass a check of the content.
  const auto stamp = fs::last_write_time(hash_file());
  EXPECT_EQ(install_toolchain_from_dist(stable, false).value(), InstallOutcome::Unchanged);
  EXPECT_EQ(world.notes.front(), "updating existing install for '" + STABLE + "'");
  EXPECT_EQ(world.notes.back(), "toolchain is already up to date");
  EXPECT_EQ(fs::last_write_time(hash_file()), stamp);

  // A channel with a new date has a new manifest, so the stored hash no longer matches and the
  // same call now updates.
  publish("2024-06-01", "velkc 2\n");
  EXPECT_EQ(install_toolchain_from_dist(stable, false).value(), InstallOutcome::Updated);
  EXPECT_EQ(slurp(stable.path() / "bin/velkc.exe"), "velkc 2\n");
  EXPECT_NE(slurp(hash_file()), hash);
}

// The hash a removed toolchain left behind must not make its reinstall a
// no-op that reports success.
TEST_F(InstallTest, IgnoresTheHashOfAToolchainThatIsGone) {
  auto stable = toolchain("stable");
  ASSERT_TRUE(install_toolchain_from_dist(stable, false));
  // The hash file stays and still matches the published manifest, so a comparison of hashes alone
  // would answer Unchanged here.
  fs::remove_all(stable.path());
  EXPECT_EQ(install_toolchain_from_dist(stable, false).value(), InstallOutcome::Installed);
  EXPECT_EQ(slurp(stable.path() / "bin/velkc.exe"), "velkc 1\n");
}

TEST_F(InstallTest, FailedFirstInstallLeavesNoDirectory) {
  auto stable = toolchain("stable");
  break_package("2024-05-01");
  forget();
  auto failed = install_toolchain_from_dist(stable, false);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(saw("removing toolchain directory: '" + stable.path().string() + "'"));
  // symlink_status does not follow links, so a dangling link left at this path would fail the
  // check too; plain exists would miss it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stable.path())));
  // A hash left by the failed install would claim a version that was never put in place.
  EXPECT_FALSE(fs::exists(hash_file()));

  // A failed update of an installed toolchain removes nothing.
  publish("2024-05-01", "velkc 1\n");
  // Publishing the same date again has replaced the spoiled archives, so this install succeeds and
  // gives the failed update below something to preserve.
  ASSERT_TRUE(install_toolchain_from_dist(stable, false));
  publish("2024-06-01", "velkc 2\n");
  break_package("2024-06-01");
  forget();
  EXPECT_FALSE(install_toolchain_from_dist(stable, false));
  EXPECT_FALSE(saw("removing toolchain directory: '" + stable.path().string() + "'"));
  EXPECT_EQ(slurp(stable.path() / "bin/velkc.exe"), "velkc 1\n");
}

// A manifest that does not match its checksum changes nothing: fine for an
// installed toolchain, a failure for one that is not there.
TEST_F(InstallTest, FirstInstallThatInstallsNothingFails) {
  auto stable = toolchain("stable");
  // Only the checksum file is changed, to 64 hex digits that do not match; the manifest and its
  // packages are still good.
  put(server_root / "dist/channel-velk-stable.toml.sha256", std::string(64, 'a') + "\n");
  auto failed = install_toolchain_from_dist(stable, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "nothing was installed for toolchain '" + STABLE + "'");
  // The mismatch is kept as the cause, since the message itself says only that nothing was
  // installed.
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_TRUE(failed.error().cause()->message().starts_with("checksum failed, expected: 'aaaa"))
      << failed.error().cause()->message();
  EXPECT_FALSE(toolchain_exists(stable));
  EXPECT_FALSE(saw("toolchain '" + STABLE + "' installed"));
}

TEST_F(InstallTest, EnsureInstalledUsesWhatIsThere) {
  auto stable = toolchain("stable");
  forget();
  EXPECT_EQ(ensure_installed_from_dist(stable).value(), InstallOutcome::Installed);
  // Position 0 holds the notice about creating the hash folder, which is made before the toolchain
  // is looked for.
  EXPECT_EQ(world.notes[1], "looking for installed toolchain '" + STABLE + "'");
  EXPECT_EQ(world.notes[2], "installing toolchain '" + STABLE + "'");

  // With the hashes gone and the toolchain still there, Unchanged shows that
  // ensure_installed_from_dist goes by the toolchain alone and does not contact the server for a
  // comparison.
  fs::remove_all(cfg->update_hashes_folder);
  forget();
  EXPECT_EQ(ensure_installed_from_dist(stable).value(), InstallOutcome::Unchanged);
  // The hash folder is made even when nothing is installed.
  EXPECT_EQ(world.notes, (std::vector<std::string>{
                             "creating update-hash directory: '" + cfg->update_hashes_folder.string() + "'",
                             "looking for installed toolchain '" + STABLE + "'",
                             "using existing install for '" + STABLE + "'",
                         }));
}

TEST_F(InstallTest, CustomNamesAreNotDistributable) {
  auto custom = toolchain("my-dev");
  forget();
  auto refused = install_toolchain_from_dist(custom, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().kind().get<kind::InvalidToolchainName>(), nullptr);
  // The name is refused before the first step with an effect: not even the hash folder has been
  // announced.
  EXPECT_TRUE(world.notes.empty());
  EXPECT_FALSE(toolchain_update_hash_path(custom).value());

  // The kind must fit the name.
  EXPECT_THROW(
      (void)run_toolchain_install(custom, install_kind::Dist{dist::parse_toolchain_name(STABLE).value(), std::nullopt,
                                                             toolchain_download_cfg(custom), false}),
      Panic);
  // The reverse mismatch, a link for a channel name. Both are caller errors and end in a Panic,
  // not in an error result that could be handled.
  EXPECT_THROW((void)run_toolchain_install(toolchain("stable"), install_kind::Link{world.env.root()}), Panic);
}

TEST_F(InstallTest, LinksACustomToolchain) {
  auto custom = toolchain("my-dev");
  const fs::path first = world.env.root() / "builds/first";
  const fs::path second = world.env.root() / "builds/second";
  put(first / "bin/velkc.exe", "first");
  put(second / "bin/velkc.exe", "second");

  // A relative source links to its canonical path.
  testing::ScopedCwd cwd(world.env.root());
  forget();
  EXPECT_EQ(run_toolchain_install(custom, install_kind::Link{"builds//./first/"}).value(), InstallOutcome::Installed);
  // Compared with the canonical path because the temporary root may itself lie behind a link. The
  // doubled slash, the "." and the final slash of the source must all be gone from the link.
  EXPECT_EQ(fs::read_symlink(custom.path()), fs::canonical(first));
  EXPECT_EQ(world.notes, (std::vector<std::string>{
                             "installing toolchain 'my-dev'",
                             "toolchain directory: '" + custom.path().string() + "'",
                             "linking directory from: '" + custom.path().string() + "'",
                             "toolchain 'my-dev' installed",
                         }));

  // Over an existing link: only the link goes.
  forget();
  EXPECT_EQ(run_toolchain_install(custom, install_kind::Link{second}).value(), InstallOutcome::Updated);
  EXPECT_EQ(world.notes[0], "updating existing install for 'my-dev'");
  EXPECT_EQ(world.notes[2], "removing install directory: '" + custom.path().string() + "'");
  // Removing the install directory must unlink it and not follow it, or the user's own build in
  // first would be deleted.
  EXPECT_EQ(slurp(first / "bin/velkc.exe"), "first");
  EXPECT_EQ(slurp(custom.path() / "bin/velkc.exe"), "second");

  // A link whose target is gone still counts as installed, and is replaced
  // without the removal notice.
  fs::remove_all(second);
  EXPECT_TRUE(toolchain_exists(custom));
  forget();
  EXPECT_EQ(run_toolchain_install(custom, install_kind::Link{first}).value(), InstallOutcome::Updated);
  EXPECT_FALSE(saw("removing install directory: '" + custom.path().string() + "'"));
  EXPECT_EQ(slurp(custom.path() / "bin/velkc.exe"), "first");

  // A source that is not there: the old link is removed first, then the
  // link fails.
  auto failed = run_toolchain_install(custom, install_kind::Link{world.env.root() / "nowhere"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not create link from '" + (world.env.root() / "nowhere").string() +
                                          "' to '" + custom.path().string() + "'");
  EXPECT_NE(failed.error().cause(), nullptr);
  EXPECT_FALSE(toolchain_exists(custom));
  // Even when the new link fails, the directory that the removed link pointed to keeps its files.
  EXPECT_EQ(slurp(first / "bin/velkc.exe"), "first");
}

TEST_F(InstallTest, DocumentationPath) {
  auto custom = toolchain("my-dev");
  auto missing = documentation_path(custom, "book/index.html");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().kind().get<kind::NotADirectory>(), nullptr);
  fs::create_directories(custom.path());
  // Only the toolchain's directory was made, not the page, so the path is built without checking
  // that the documentation exists.
  EXPECT_EQ(documentation_path(custom, "book/index.html").value(),
            custom.path() / "share/doc/velk/html/book/index.html");
}

}  // namespace
}  // namespace vizadi
