// Runs of the main command set killed at each of their changes to the file
// system in turn, and the runs after them: a toolchain being uninstalled is
// either whole or gone, and nothing a killed run made outlives the next run
// that makes temporaries of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"
#include "tests/dist/component/prefix_fixture.h"
#include "tests/support/scoped_env.h"

namespace handler_tests {
namespace {

using component_tests::snapshot;
using component_tests::Tree;

constexpr int KILLED = 86;

class KilledRuns : public HandlerTest {
 protected:
  // Hundreds of runs, each flushing its files: in memory where possible.
  KilledRuns() : HandlerTest({.base = test_support::memory_scratch_dir()}) {
    fs::copy_file(VIZADI_KILLED_AT, runner.bin() / "vizadi-killed-at");
    publish(stable_channel());
  }

  // The command, ended as if killed just before its `nth` change; false
  // when it had fewer changes and ran to its end.
  bool killed_at(unsigned nth, Words args) const {
    args.insert(args.begin(), std::to_string(nth));
    auto r = run({.name = "vizadi-killed-at", .args = args});
    EXPECT_TRUE(r.exit_code == KILLED || r.exit_code == 0) << r.err;
    return r.exit_code == KILLED;
  }
  bool listed(const std::string& name) const {
    return vizadi({"toolchain", "list"}).out.find(name + "\n") != std::string::npos;
  }
  // Whatever is in the home and is no part of what the runs keep: a
  // temporary anywhere, or anything in the temporary root but a lock.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(runner.vizadi_home())) {
      const fs::path rel = fs::relative(entry.path(), runner.vizadi_home());
      const bool in_tmp = rel.begin()->string() == "tmp";
      if (in_tmp ? rel != "tmp" && rel.extension() != ".lock" : rel.extension() == ".tmp") left.push_back(rel.string());
    }
    return left;
  }
};

// Killed anywhere, an uninstall leaves the toolchain listed and whole, or
// not there at all; what it moved out of place goes with the next run.
TEST_F(KilledRuns, AnUninstallLeavesTheToolchainWholeOrGone) {
  ok({"toolchain", "install", "stable", "--no-self-update"});
  const fs::path dir = toolchain_dir(STABLE);
  const fs::path saved = runner.root() / "saved";
  fs::copy(dir, saved, fs::copy_options::recursive);
  const Tree whole = snapshot(dir);
  unsigned kept = 0, gone = 0;
  for (unsigned nth = 1;; ++nth) {
    SCOPED_TRACE("killed at change " + std::to_string(nth));
    if (!fs::exists(dir)) fs::copy(saved, dir, fs::copy_options::recursive);
    const bool killed = killed_at(nth, {"toolchain", "uninstall", "stable"});
    if (listed(STABLE)) {
      EXPECT_EQ(snapshot(dir), whole);
      ++kept;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
      ++gone;
    }
    if (!killed || HasFailure()) break;
  }
  // Kills before the toolchain was moved, and kills in the middle of its
  // deletion.
  EXPECT_GT(kept, 2u);
  EXPECT_GT(gone, 5u);
  ok({"toolchain", "install", "stable", "--no-self-update"});
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A first install with a new default, killed at a change: the settings'
// and the update hash's new texts, the downloaded manifest and checksum and
// the unpacked packages are all gone once the next run is done. Every
// change is tried where the run makes its temporaries, at its start and at
// its end; in between, one in many.
TEST_F(KilledRuns, NothingOfAKilledRunOutlivesTheNextOne) {
  auto killed_and_repaired = [&](unsigned nth) {
    SCOPED_TRACE("killed at change " + std::to_string(nth));
    fs::remove_all(toolchain_dir(STABLE));
    fs::remove_all(runner.vizadi_home() / "update-hashes");
    const bool killed = killed_at(nth, {"default", "stable"});
    ok({"default", "stable"});
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    return killed && !HasFailure();
  };
  unsigned end = 1;
  while (killed_and_repaired(end)) end += end < 15 ? 1 : 40;
  for (unsigned nth = end > 20 ? end - 20 : 1; nth < end && !HasFailure(); ++nth) killed_and_repaired(nth);
  EXPECT_GT(end, 100u);  // the install was covered, not only its start
}

}  // namespace
}  // namespace handler_tests
