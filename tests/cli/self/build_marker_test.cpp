// Installs of the program binary that were killed, and the builds of the
// program they leave in the bin folder: the next install removes what they
// left and links every tool again, a guarded tool that is a copy of any
// build of the program included.
#include "src/cli/self/build_marker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/fs.h"
#include "src/cli/self/binaries.h"
#include "src/proxy_tools.h"
#include "tests/cli/self/self_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using test_files::names_in;
using test_files::put;
using test_files::slurp;

constexpr int KILLED = 86;

// The built program with some of its bytes changed, none of the marker's:
// another build.
void put_other_build(const fs::path& path) {
  std::string bytes = slurp(VIZADI_BINARY);
  const std::size_t marker_at = bytes.find(build_marker());
  ASSERT_NE(marker_at, std::string::npos);
  for (std::size_t at : {std::size_t{200}, marker_at + build_marker().size() + 64, bytes.size() / 2}) bytes[at] ^= 0x5a;
  put(path, bytes);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

TEST(BuildMarker, IsFoundInAnyBuildWithinItsBoundAndInNothingElse) {
  test_support::ScopedEnv env;
  const fs::path dir = env.root();
  put_other_build(dir / "other-build");
  const std::string marker(build_marker());
  struct Case {
    std::string name;
    std::string content;
    bool carries;
  };
  const std::vector<Case> cases = {
      {"the marker alone", marker, true},
      // Split between two reads of the scan.
      {"across a read", std::string(64 * 1024 - 5, 'x') + marker, true},
      {"near the bound", std::string((16 << 20) - marker.size(), 'x') + marker, true},
      {"past the bound", std::string(16 << 20, 'x') + marker, false},
      {"all but its last byte", std::string(100, 'x') + marker.substr(0, marker.size() - 1), false},
      {"another program", "#!/bin/sh\necho velkfmt\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(dir / "file", c.content);
    EXPECT_EQ(carries_build_marker(dir / "file"), c.carries);
  }
  EXPECT_TRUE(carries_build_marker(VIZADI_BINARY));
  EXPECT_TRUE(carries_build_marker(dir / "other-build"));
  fs::create_symlink(dir / "other-build", dir / "link");
  EXPECT_TRUE(carries_build_marker(dir / "link"));
  // Never read: they could block or never end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(carries_build_marker(dir / "fifo"));
  EXPECT_FALSE(carries_build_marker("/dev/zero"));
  EXPECT_FALSE(carries_build_marker(dir / "missing"));
}

class KilledInstall : public testing::SelfTest {};

// What earlier installs left, end to end: a guarded tool that is another
// build of the program (or a link to one), and temporaries of killed
// replacements. Files that only look alike stay.
TEST_F(KilledInstall, TheNextInstallRemovesWhatItLeftAndLinksEveryToolAgain) {
  install();
  put_other_build(bin() / "velkfmt.exe");
  put_other_build(runner.root() / "elsewhere" / "vizadi.exe");
  fs::remove(bin() / "tolva-fmt.exe");
  fs::create_symlink(runner.root() / "elsewhere" / "vizadi.exe", bin() / "tolva-fmt.exe");
  const std::vector<std::string> left = {".vizadi.exe.0123456789abcdef.tmp", ".velkfmt.exe.fedcba9876543210.tmp",
                                         ".tolva-fmt.exe.00000000ffffffff.tmp"};
  for (const auto& name : left) put(bin() / name, "left by a killed install");
  const std::vector<std::string> others = {".vizadi.exe.0123456789ABCDEF.tmp", ".vizadi.exe.0123.tmp",
                                           ".other.exe.0123456789abcdef.tmp", "vizadi.exe.0123456789abcdef.tmp"};
  for (const auto& name : others) put(bin() / name, "the user's");

  auto r = init({.args = {"-y", "--default-toolchain", "none", "--no-modify-path"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.find("warning: tool"), std::string::npos) << r.err;
  expect_installed();
  for (const auto& name : left) EXPECT_FALSE(fs::exists(bin() / name)) << name;
  for (const auto& name : others) EXPECT_EQ(slurp(bin() / name), "the user's") << name;
  EXPECT_TRUE(fs::exists(runner.root() / "elsewhere" / "vizadi.exe")) << "a link goes as the link alone";

  // A guarded tool that is not the program stays, with the warning.
  fs::remove(bin() / "velkfmt.exe");
  put(bin() / "velkfmt.exe", "#!/bin/sh\necho 'the package manager's velkfmt'\n");
  r = init({.args = {"-y", "--default-toolchain", "none", "--no-modify-path"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("warning: tool `velkfmt` is already installed"), std::string::npos) << r.err;
}

// Runs the program's own installation in a child killed before its n-th
// change to the file system, then the next install_binaries, which must
// leave every tool linked to the program and nothing else in the bin folder.
class KilledInstallBinaries : public ::testing::Test {
 protected:
  KilledInstallBinaries() {
    env.set("TOLVA_HOME", (env.root() / "tolva").string());
    for (const auto& list : {std::span<const ProxyTool>(PROXY_TOOLS), std::span<const ProxyTool>(GUARDED_PROXY_TOOLS)})
      for (const ProxyTool& tool : list) every_name.push_back(std::string(tool.name) + ".exe");
    std::ranges::sort(every_name);
  }

  // Every tool linked to an earlier build, and `program_content` in place.
  void start_from_an_earlier_build(const std::string& program_content) {
    fs::remove_all(bin);
    put(program, "an earlier build " + std::string(build_marker()));
    ASSERT_TRUE(install_tool_links());
    fs::remove(program);
    put(program, program_content);
  }
  // True when `work` was killed; what it left is then in the bin folder.
  bool killed_at(unsigned nth, CliResult<> (*work)()) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      platform::fault::exit_at_change(nth, KILLED);
      ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != KILLED))
      throw std::runtime_error("the child failed");
    return WEXITSTATUS(status) == KILLED;
  }
  void expect_repaired() {
    test_support::CaptureFd err(2);
    auto repaired = install_binaries();
    EXPECT_EQ(err.finish(), "");
    ASSERT_TRUE(repaired) << repaired.error().message();
    EXPECT_EQ(names_in(bin), every_name);
    for (const auto& name : every_name) EXPECT_TRUE(same_file(bin / name, program)) << name;
  }
  bool temporary_left() const {
    return std::ranges::any_of(names_in(bin), [](const std::string& n) { return n.starts_with("."); });
  }

  test_support::ScopedEnv env;
  fs::path bin = env.root() / "tolva" / "bin";
  fs::path program = bin_file(bin, "vizadi");
  std::vector<std::string> every_name{"vizadi.exe"};
};

TEST_F(KilledInstallBinaries, AKilledCopyOfTheProgramIsRemoved) {
  // The first changes: the folder, the new file beside the program binary,
  // the start of the copy into it.
  bool copy_left = false;
  for (unsigned nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE(nth);
    start_from_an_earlier_build("an earlier build " + std::string(build_marker()));
    ASSERT_TRUE(killed_at(nth, install_binaries));
    copy_left |= temporary_left();
    expect_repaired();
  }
  EXPECT_TRUE(copy_left);
}

TEST_F(KilledInstallBinaries, AToolLinkedByAKilledInstallIsLinkedAgain) {
  // The program binary is in place, another build than the one the tools
  // name; the kill comes while the tools are linked to it, up to the kill
  // right after the first tool link.
  bool link_left = false;
  bool first_tool_linked = false;
  for (unsigned nth = 1; !first_tool_linked; ++nth) {
    ASSERT_LE(nth, 10u) << "the first tool link was never made";
    SCOPED_TRACE(nth);
    start_from_an_earlier_build("a newer build " + std::string(build_marker()));
    ASSERT_TRUE(killed_at(nth, install_tool_links));
    link_left |= temporary_left();
    first_tool_linked = same_file(bin_file(bin, "velkfmt"), program) && !same_file(bin_file(bin, "velkc"), program);
    expect_repaired();
  }
  EXPECT_TRUE(link_left);
}

}  // namespace
}  // namespace vizadi::cli
