#include "src/cli/self/binaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "src/proxy_tools.h"
#include "tests/support/capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;
using test_files::names_in;
using test_files::slurp;
using test_files::spit;

struct Identity {
  std::uint64_t device, inode;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity(const fs::path& path) {
  auto m = platform::metadata(path);
  if (!m) return std::nullopt;
  return Identity{m->device, m->inode};
}

std::vector<std::string> tool_names() {
  std::vector<std::string> names;
  for (const auto& t : PROXY_TOOLS) names.emplace_back(t.name);
  for (const auto& t : GUARDED_PROXY_TOOLS) names.emplace_back(t.name);
  return names;
}

class Binaries : public ::testing::Test {
 protected:
  Binaries() { env.set("TOLVA_HOME", (env.root() / "tolva").string()); }

  fs::path tool(std::string_view name) const { return bin_file(bin, name); }
  // A program binary of its own: a new file under the program's name.
  void place_program(const std::string& content) {
    fs::create_directories(bin);
    spit(bin / "new", content);
    fs::rename(bin / "new", program);
  }
  // Every file of the bin folder: the program and the eleven tool names.
  std::vector<std::string> every_name() const {
    std::vector<std::string> names{"vizadi.exe"};
    for (const auto& n : tool_names()) names.push_back(n + ".exe");
    std::sort(names.begin(), names.end());
    return names;
  }
  void expect_all_linked() const {
    for (const auto& name : tool_names()) EXPECT_EQ(identity(tool(name)), identity(program)) << name;
  }

  test_support::ScopedEnv env;
  fs::path bin = env.root() / "tolva" / "bin";
  fs::path program = bin / "vizadi.exe";
};

TEST_F(Binaries, TheRunningProgramIsInstalledWithEveryToolLinkedToIt) {
  test_support::CaptureFd err(2);
  auto installed = install_binaries();
  EXPECT_EQ(err.finish(), "");
  ASSERT_TRUE(installed) << installed.error().message();

  const auto image = platform::metadata(platform::current_exe().value()).value();
  const auto copy = platform::metadata(program).value();
  EXPECT_EQ(copy.size, image.size);
  EXPECT_EQ(copy.permissions, 0755u);
  EXPECT_NE(identity(program), (Identity{image.device, image.inode}));
  expect_all_linked();
  EXPECT_EQ(names_in(bin), every_name()) << "nothing else is left in the bin folder";
}

TEST_F(Binaries, TheGuardedToolsAreLinkedFirst) {
  place_program("program");
  // The third link to be made fails.
  fault::Scoped failing(fault::Op::HardLink, EPERM, 1, 2);
  auto linked = install_tool_links();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "could not create link from '" + program.string() + "' to '" + tool("velkc").string() + "'");
  // The links made before the failure stay.
  EXPECT_EQ(names_in(bin), (std::vector<std::string>{"tolva-fmt.exe", "velkfmt.exe", "vizadi.exe"}));
  EXPECT_EQ(identity(tool("velkfmt")), identity(program));
}

TEST_F(Binaries, LinksToAnEarlierProgramAreMadeAgain) {
  place_program("old program");
  ASSERT_TRUE(install_tool_links());
  place_program("new program");
  ASSERT_TRUE(install_tool_links());
  expect_all_linked();
  EXPECT_EQ(slurp(tool("tolva-fmt")), "new program");
  EXPECT_EQ(names_in(bin), every_name());
}

TEST_F(Binaries, CurrentLinksAreLeftAsTheyAre) {
  place_program("program");
  ASSERT_TRUE(install_tool_links());
  fault::Scoped no_links(fault::Op::HardLink, EPERM, 100);
  fault::fail_next(fault::Op::Rename, EPERM, 100);
  test_support::CaptureFd err(2);
  auto linked = install_tool_links();
  EXPECT_EQ(err.finish(), "");
  EXPECT_TRUE(linked);
  expect_all_linked();
}

TEST_F(Binaries, AGuardedToolInstalledOnItsOwnIsLeftAloneWithAWarning) {
  const std::string warning = "warning: tool `{}` is already installed, remove it from `" + bin.string() +
                              "`, then run `vizadi update` to have vizadi manage this tool.\n";
  auto warning_for = [&](std::string_view name) {
    std::string text = warning;
    return text.replace(text.find("{}"), 2, name);
  };

  // Beside earlier tool links: velkfmt is no name of theirs.
  place_program("old program");
  ASSERT_TRUE(install_tool_links());
  fs::remove(tool("velkfmt"));
  spit(tool("velkfmt"), "the package manager's velkfmt");
  fs::remove(tool("velkc"));
  spit(tool("velkc"), "some other compiler");
  place_program("new program");
  test_support::CaptureFd err(2);
  ASSERT_TRUE(install_tool_links());
  EXPECT_EQ(err.finish(), warning_for("velkfmt"));
  EXPECT_EQ(slurp(tool("velkfmt")), "the package manager's velkfmt");
  EXPECT_EQ(identity(tool("tolva-fmt")), identity(program));
  EXPECT_EQ(identity(tool("velkc")), identity(program)) << "an unguarded tool is replaced without a word";

  // Without any tool file to compare it with, tolva-fmt counts as installed on its own.
  for (const auto& name : tool_names()) fs::remove(tool(name));
  spit(tool("tolva-fmt"), "a tolva-fmt");
  test_support::CaptureFd err_again(2);
  ASSERT_TRUE(install_tool_links());
  EXPECT_EQ(err_again.finish(), warning_for("tolva-fmt"));
  EXPECT_EQ(slurp(tool("tolva-fmt")), "a tolva-fmt");
  EXPECT_EQ(identity(tool("velkfmt")), identity(program));
}

TEST_F(Binaries, WithoutAProgramBinaryNothingIsLinked) {
  fs::create_directories(bin);
  auto linked = install_tool_links();
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().kind().get<cli_kind::Io>());
  EXPECT_TRUE(fs::is_empty(bin));
}

TEST_F(Binaries, AFailedCopyKeepsTheOldProgram) {
  place_program("old program");
  ASSERT_TRUE(install_tool_links());
  const auto old_identity = identity(program);
  fault::Scoped failing(fault::Op::CopyFile, EIO);
  auto installed = install_binaries();
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().message().starts_with("could not copy file from '"));
  EXPECT_EQ(slurp(program), "old program");
  EXPECT_EQ(identity(program), old_identity);
  EXPECT_EQ(names_in(bin), every_name());
  expect_all_linked();
}

}  // namespace
}  // namespace vizadi::cli
