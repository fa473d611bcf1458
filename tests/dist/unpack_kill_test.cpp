// Updates of a package of many files killed while its files are being
// written, at several depths into the unpacking: the next run finds exactly
// the old toolchain, and the run after it installs the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/dist/update_fixture.h"

namespace dist_tests {
namespace {

constexpr int FILES = 2000;

// The standard library as thousands of small files, their content by version.
MockChannel many_files(const std::string& date, const std::string& version) {
  MockChannel ch = channel(date, version);
  for (auto& package : ch.packages) {
    if (package.name != std_lib.pkg) continue;
    auto& files = package.builds.front().files;
    files.clear();
    for (int i = 0; i < FILES; ++i)
      files.push_back({"lib/velklib/m" + std::to_string(i % 37) + "/f" + std::to_string(i),
                       version + " " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x')});
  }
  return ch;
}

// The files of the standard library unpacked so far below the temporary
// root (its backups there hold the prefix's paths, without the component).
int unpacked_files(const fs::path& tmp) {
  const std::string inside = "/" + std_lib.pkg + "-" + T + "/lib/";
  std::error_code ec;
  int count = 0;
  for (fs::recursive_directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().native().find(inside) != std::string::npos && it->is_regular_file(ec)) ++count;
  return count;
}

class UnpackKill : public UpdateTest {
 protected:
  UnpackKill() : UpdateTest(Transport::File, test_support::memory_scratch_dir()) {}

  // Runs the update in a child that is killed once `written` files of the
  // package are unpacked; false when it ended first.
  bool killed_after(int written) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      const DistNotifyHandler quiet = [](const DistNotification&) {};
      const DownloadCfg child_cfg{cfg.dist_root, temp_cfg, download_dir, quiet};
      ::_exit(update_toolchain_from_dist(child_cfg, std::nullopt, stable, prefix, false) ? 0 : 1);
    }
    int status = 0;
    for (;;) {
      const pid_t ended = ::waitpid(child, &status, WNOHANG);
      if (ended == child) return false;
      if (unpacked_files(tmp) >= written) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    if (::waitpid(child, &status, 0) != child) throw std::runtime_error("the child was lost");
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
};

TEST_F(UnpackKill, AKillWhileFilesAreWrittenLeavesTheOldToolchainForTheNextRun) {
  publish(many_files("2026-01-01", "1.0.0"));
  update_ok(prefix_dir);
  const Tree old_tree = snapshot(prefix_dir);
  const std::string old_hash = stored_hash();
  const fs::path saved = root / "saved";
  fs::copy(prefix_dir, saved, fs::copy_options::recursive);
  publish(many_files("2026-02-01", "2.0.0"));
  update_ok(root / "toolchains" / "fresh");
  const Tree new_tree = snapshot(root / "toolchains" / "fresh");
  ASSERT_NE(new_tree, old_tree);

  int kills = 0;
  // The files leave the transaction's folder in one move once all are written,
  // so the later thresholds may be passed unseen under load: more of them.
  for (int written : {1, FILES / 8, FILES / 4, FILES / 3, FILES / 2, FILES * 2 / 3, FILES - FILES / 8}) {
    SCOPED_TRACE("killed at " + std::to_string(written) + " files written");
    fs::remove_all(prefix_dir);
    fs::remove_all(download_dir);
    fs::copy(saved, prefix_dir, fs::copy_options::recursive);
    put(root / "update-hashes" / prefix_dir.filename(), old_hash);

    if (!killed_after(written)) continue;
    // Killed before the package's files were all in place.
    if (unpacked_files(tmp) < FILES) ++kills;
    // Recovery alone: the server is gone, so the update fails after it.
    const std::string dist_root = cfg.dist_root;
    cfg.dist_root = "file://" + (root / "no-server").string();
    EXPECT_FALSE(update());
    cfg.dist_root = dist_root;
    EXPECT_EQ(snapshot(prefix_dir), old_tree);
    EXPECT_TRUE(tmp_is_empty()) << testing::PrintToString(file_names(tmp));

    auto again = update();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(snapshot(prefix_dir), new_tree);
    EXPECT_TRUE(tmp_is_empty()) << testing::PrintToString(file_names(tmp));
  }
  EXPECT_GE(kills, 3) << "too few kills landed while the files were written";
}

}  // namespace
}  // namespace dist_tests
