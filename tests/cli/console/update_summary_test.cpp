/*
 * Installs shell scripts in place of velkc in a temporary toolchains folder, then checks the
 * version text probed from them and the summary printed around it. The probe has to turn every
 * outcome into a text: a version line, a bad exit, undecodable output, a timeout or a missing
 * program. The summary tests go through the same probe, so a toolchain that has no script there is
 * reported as not installed.
 */
#include "src/cli/console/update_summary.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateSummary : public ::testing::Test {
 protected:
  UpdateSummary() : cfg(world.build()) {}

  // A toolchain whose velkc runs `script` (a shell script body).
  Toolchain with_velkc(const std::string& name, const std::string& script) {
    // The file keeps its .exe name, but the #! line put in front of the body makes it run as a
    // shell script once it has the execute permission.
    const fs::path velkc = cfg->toolchains_folder / name / "bin" / "velkc.exe";
    test_files::put(velkc, "#!/bin/sh\n" + script);
    fs::permissions(velkc, fs::perms::owner_all);
    return toolchain_by_name(*cfg, name, false).value();
  }
  std::string summary(const std::vector<ToolchainUpdate>& entries) {
    test_support::CaptureFd out(1);
    print_update_summary(*cfg, entries);
    return out.finish();
  }

  // Must stay declared before cfg: members are initialised in this order, and cfg is built from
  // world.
  testing::ConfigWorld world;
  std::unique_ptr<Config> cfg;
};

TEST_F(UpdateSummary, ProbeTakesTheFirstLineOrSaysWhyNot) {
  struct Case {
    const char* script;
    const char* version;
  };
  // A non-zero exit discards a version that was already printed, and so does output that is not
  // UTF-8 ("\377" is the byte 0xff). The last script prints only if the library path it was given
  // includes the toolchain's own lib folder.
  const Case cases[] = {
      {"echo 'velkc 1.2.3 (abc 2026-01-01)'; echo second", "velkc 1.2.3 (abc 2026-01-01)"},
      {"printf 'velkc 2\\r\\n'", "velkc 2"},
      {"true", ""},
      {"echo 'velkc 3'; exit 1", "(error reading velkc version)"},
      {"printf '\\377\\n'", "(error reading velkc version)"},
      {"echo \"$LD_LIBRARY_PATH\" | grep -q /toolchains/t/lib && echo has-lib", "has-lib"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(probe_velkc_version(with_velkc("t", c.script)), c.version);
  }
  // Two different gaps: no toolchain folder at all, and a folder without velkc in it.
  EXPECT_EQ(probe_velkc_version(toolchain_by_name(*cfg, "gone", false).value()), "(toolchain not installed)");
  fs::create_directories(cfg->toolchains_folder / "empty");
  EXPECT_EQ(probe_velkc_version(toolchain_by_name(*cfg, "empty", false).value()), "(velkc does not exist)");
}

// A compiler that hangs after printing its version is cut off and reaped;
// one that fills both pipes is read to its end.
TEST_F(UpdateSummary, ProbeNeitherHangsNorDeadlocks) {
  const fs::path pid_file = world.env.root() / "pid";
  // The exec makes sleep take over the shell's process, so the pid written from $$ is that of the
  // process that hangs.
  auto hanging = with_velkc("hang", "echo $$ > '" + pid_file.string() + "'; echo 'velkc 1'; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_velkc_version(hanging, 300ms), "(timeout reading velkc version)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const int pid = std::stoi(test_files::slurp(pid_file));
  // Signal 0 only asks whether the pid exists. A killed child that was not waited for would still
  // exist and give 0.
  EXPECT_EQ(::kill(pid, 0), -1);  // neither running nor left a zombie
  EXPECT_EQ(errno, ESRCH);

  // 300000 bytes are more than a pipe usually holds, on both outputs. A probe that read one to its
  // end before the other would wait for a child that is itself blocked on writing.
  auto chatty =
      with_velkc("chatty", "echo 'velkc 4'; head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero >&2");
  EXPECT_EQ(probe_velkc_version(chatty), "velkc 4");
}

TEST_F(UpdateSummary, NamesAndWordsEndInOneColumn) {
  const std::string name29(29, 'a');
  const std::string name30(30, 'b');
  with_velkc(name29, "echo v29");
  with_velkc(name30, "echo v30");
  // Only the first two have a velkc. A failed update is listed like the others, with its error
  // left out of the line.
  std::vector<ToolchainUpdate> entries;
  entries.emplace_back(name29, InstallOutcome::Unchanged);
  entries.emplace_back(name30, InstallOutcome::Updated);
  entries.emplace_back("never", std::unexpected(Error(kind::Msg{"no network"})));
  entries.emplace_back("fresh", InstallOutcome::Installed);
  // Widths 39, 38, 19 and 15: every line is padded to the widest.
  EXPECT_EQ(summary(entries), "  " + name29 + " unchanged - v29\n" + "   " + name30 + " updated - v30\n" +
                                  std::string(2 + 20, ' ') + "never update failed - (toolchain not installed)\n" +
                                  std::string(2 + 24, ' ') + "fresh installed - (toolchain not installed)\n\n");
  // The closing line end is printed even without entries.
  EXPECT_EQ(summary({}), "\n");
}

TEST_F(UpdateSummary, OneToolchainAlone) {
  with_velkc("solo", "echo 'velkc 9'");
  test_support::CaptureFd out(1);
  print_toolchain_update_summary(*cfg, "solo", InstallOutcome::Installed);
  EXPECT_EQ(out.finish(), "  solo installed - velkc 9\n\n");
}

}  // namespace
}  // namespace vizadi::cli
