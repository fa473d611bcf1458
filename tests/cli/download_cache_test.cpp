// The package download cache shared by runs started together, and by runs
// that follow one killed in the middle of a download: the built program
// against a mock distribution on the loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "src/dist/names.h"
#include "tests/support/mock_dist.h"
#include "tests/support/program_world.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::put;
using test_files::slurp;
using test_support::Response;

const std::string HOST(vizadi::dist::BUILD_TRIPLE);
const std::string DATE = "2024-05-01";
// Prints the toolchain it runs for.
const std::string TOOL = "#!/bin/sh\necho \"$VIZADI_TOOLCHAIN\"\n";

// Bytes that do not compress, so that a package takes many pieces to send.
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes;
  while (bytes.size() < size) bytes += static_cast<char>(random());
  return bytes;
}

class DownloadCacheTest : public test_support::ProgramWorld {
 protected:
  // "stable" and "1.8.0" are one release: the same manifest, the same
  // packages.
  DownloadCacheTest() : ProgramWorld({.http = true}) {
    publish(test_support::mock_toolchain("stable", DATE, HOST, {{"bin/velkc.exe", TOOL, 0755}},
                                         {{"bin/tolva.exe", noise(300'000), 0755}}));
    for (const fs::path& dir : {server_root / "dist", server_root / "dist" / DATE}) {
      fs::copy_file(dir / "channel-velk-stable.toml", dir / "channel-velk-1.8.0.toml");
      test_support::write_sha256_file(dir / "channel-velk-1.8.0.toml");
    }
    serve_all();
  }

  // Every file of the distribution; packages in pieces, slowly enough for
  // runs started together to meet in the middle of a download.
  void serve_all() const {
    serve_published([](const std::string& path, Response& response) {
      if (!is_package(path)) return;
      response.trickle_bytes = 16 * 1024;
      response.trickle_every = std::chrono::milliseconds(10);
    });
  }
  static bool is_package(const std::string& path) { return path.ends_with(".tar.xz") || path.ends_with(".tar.gz"); }
  std::string package_path(const std::string& pkg) const {
    return "/dist/" + DATE + "/" + pkg + "-1.0.0-" + HOST + ".tar.xz";
  }

  fs::path home() const { return runner.vizadi_home(); }
  void forget_installs() const {
    for (const char* dir : {"toolchains", "update-hashes", "downloads"}) fs::remove_all(home() / dir);
  }
  // What runs leave in the temporary root: nothing but the locks of other
  // kinds, and no package's lock once no run holds it.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> left;
    if (fs::exists(home() / "tmp"))
      for (const auto& entry : fs::directory_iterator(home() / "tmp")) {
        const fs::path name = entry.path().filename();
        if (name.extension() != ".lock" || name.stem().string().size() == 64) left.push_back(name.string());
      }
    return left;
  }
  std::vector<std::string> downloads() const {
    std::vector<std::string> names;
    if (fs::exists(home() / "downloads"))
      for (const auto& entry : fs::directory_iterator(home() / "downloads")) names.push_back(entry.path().filename());
    return names;
  }
};

// Two installs of one release fetch its packages once: the second waits
// for the first's download and uses it; neither deletes a file the other
// still needs, and the last one done with the cache empties it.
TEST_F(DownloadCacheTest, InstallsOfOneReleaseStartedTogetherShareItsPackages) {
  run({.args = {"--version"}});  // links the program's name before the threads start
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    forget_installs();
    http_server->clear_requests();
    const auto results = together({{.args = {"toolchain", "install", "stable", "--no-self-update"}},
                                   {.args = {"toolchain", "install", "1.8.0", "--no-self-update"}}});
    for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"stable", "1.8.0"})
      EXPECT_EQ(slurp(toolchain_dir(std::string(name) + "-" + HOST) / "bin/velkc.exe"), TOOL) << name;
    int fetched = 0;
    for (const auto& request : http_server->requests()) fetched += is_package(request.target);
    EXPECT_EQ(fetched, 2);  // velkc and tolva, once each
    EXPECT_EQ(downloads(), std::vector<std::string>{});
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Parallel builds in two projects whose toolchains are missing: the proxies
// of one wait for the install of its toolchain, the two installs share the
// packages, and every tool runs.
TEST_F(DownloadCacheTest, ProxiesInstallingIntoTwoFoldersAtOnceAllRun) {
  const fs::path projects = runner.root() / "projects";
  put(projects / "stable" / "velk-toolchain", "stable\n");
  put(projects / "1.8.0" / "velk-toolchain", "1.8.0\n");
  run({.name = "velkc", .args = {"+none"}});  // links the program's name before the threads start
  std::vector<test_support::Run> runs;
  for (int i = 0; i < 10; ++i) runs.push_back({.name = "velkc", .cwd = projects / (i % 2 ? "stable" : "1.8.0")});
  const auto results = together(runs);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string name = i % 2 ? "stable" : "1.8.0";
    EXPECT_EQ(results[i].exit_code, 0) << results[i].err;
    EXPECT_EQ(results[i].out, name + "-" + HOST + "\n") << results[i].err;
  }
  EXPECT_EQ(downloads(), std::vector<std::string>{});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A run killed while a download stalls leaves its temporaries, or its
// partial package; the next run resumes or redoes what it must, succeeds,
// and leaves nothing of either run behind.
TEST_F(DownloadCacheTest, ARunKilledMidDownloadLeavesNothingAfterTheNextRun) {
  struct Case {
    std::string path;       // where the server stalls
    bool leaves_temporary;  // the killed run's temporary file is there to sweep
  };
  const std::vector<Case> cases = {
      {"/dist/channel-velk-stable.toml.sha256", true},
      {"/dist/channel-velk-stable.toml", true},
      {package_path("tolva"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    forget_installs();
    const std::string body = slurp(server_root / c.path.substr(1));
    http_server->serve(c.path,
                       {.body = body, .stall_after_bytes = body.size() / 2, .stall_for = std::chrono::seconds(30)});
    auto killed =
        run({.args = {"toolchain", "install", "stable", "--no-self-update"}, .timeout = std::chrono::seconds(1)});
    ASSERT_TRUE(killed.timed_out) << killed.err;
    std::vector<fs::path> temporaries;
    for (const auto& entry : fs::recursive_directory_iterator(home() / "tmp"))
      if (entry.path().filename().string().find("_file") != std::string::npos) temporaries.push_back(entry.path());
    EXPECT_EQ(temporaries.size(), c.leaves_temporary ? 1u : 0u);
    if (!c.leaves_temporary) {
      const auto names = downloads();
      EXPECT_EQ(std::ranges::count_if(names, [](const std::string& n) { return n.ends_with(".partial"); }), 1)
          << testing::PrintToString(names);
    }

    serve_all();
    auto next = run({.args = {"toolchain", "install", "stable", "--no-self-update"}});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(slurp(toolchain_dir("stable-" + HOST) / "bin/velkc.exe"), TOOL);
    EXPECT_EQ(downloads(), std::vector<std::string>{});
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

}  // namespace
