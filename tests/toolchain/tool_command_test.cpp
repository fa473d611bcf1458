/*
 * Checks the command built to run a toolchain's tool: which program it names, what environment it
 * passes on, when another toolchain's package manager stands in, and when a toolchain is installed
 * first. The tests share a fixture that writes small text files as executables and sets variables
 * in its own world, then inspect the command without running it. The config is built on first use
 * and kept, so a test that later changes the settings file has to drop it first.
 */
#include "src/toolchain/tool_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/dist/names.h"
#include "src/toolchain/recursion.h"
#include "tests/support/mock_dist.h"
#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using test_files::put;

const std::string HOST(dist::BUILD_TRIPLE);

// The value a command sets, or "(unset)".
std::string env_of(const platform::Command& command, std::string_view name) {
  // The marker keeps an unset variable apart from one that is set but empty.
  auto value = command.env_value(name);
  return value ? std::string(*value) : "(unset)";
}

// Installed toolchains by hand: the custom "dev" with velkc, and the
// channel toolchains asked for, each with its package manager.
class ToolCommandTest : public ::testing::Test {
 protected:
  ToolCommandTest() {
    world.env.set("TOLVA_HOME", tolva_home.string());
    // A value left in either variable would be appended to the lists that the tests compare as
    // exact strings.
    world.env.unset("PATH");
    world.env.unset("LD_LIBRARY_PATH");
    put(toolchains / "dev/bin/velkc.exe", "dev velkc");
  }

  // The file's text names its channel, so a test can tell where a linked copy came from: "beta"
  // puts "beta tolva" under the beta directory for HOST. No velkc is written.
  void install_channel(const std::string& channel) {
    put(toolchains / (channel + "-" + HOST) / "bin/tolva.exe", channel + " tolva");
  }
  // Building late lets a test set variables and write files first. Later calls return the same
  // object until cfg is reset, which also ends the life of references handed out earlier.
  Config& config() {
    if (!cfg) cfg = world.build();
    return *cfg;
  }
  // Resolving a name does not need the toolchain to exist: "gone" gives a value here, and the
  // error comes only when a command is asked for.
  Toolchain toolchain(const std::string& name) { return toolchain_by_name(config(), name, false).value(); }
  Result<platform::Command> command(const std::string& name, const std::string& tool) {
    return create_tool_command(toolchain(name), tool);
  }

  // The order of these members matters: both paths are computed from world, so it must come first.
  // cfg is last and is therefore destroyed before the world it was built from.
  testing::ConfigWorld world;
  fs::path toolchains = world.vizadi_home() / "toolchains";
  fs::path tolva_home = world.env.root() / "tolva";
  std::unique_ptr<Config> cfg;
};

TEST_F(ToolCommandTest, ExecutableNames) {
  struct Case {
    std::string tool;
    std::string program;  // bare: searched for on PATH
  };
  // A full path means the tool was found in the toolchain; otherwise the bare name is left to
  // PATH. ".exe" is added unless the name already ends in it, in whatever case, so "velkc.exe.old"
  // gains a suffix and "VELKC.EXE" does not. "v\xff" is not valid UTF-8 and stays as given.
  const std::vector<Case> cases = {
      {"velkc", (toolchains / "dev/bin/velkc.exe").string()},
      {"velkc.exe", (toolchains / "dev/bin/velkc.exe").string()},
      {"velkdoc", "velkdoc.exe"},
      {"VELKC.EXE", "VELKC.EXE"},
      {"velkc.Exe", "velkc.Exe"},
      {"velkc.exe.old", "velkc.exe.old.exe"},
      {"exe", "exe.exe"},
      {"v\xff", "v\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(command("dev", c.tool).value().program(), c.program);
  }
  // A directory of the tool's name is no tool.
  fs::create_directories(toolchains / "dev/bin/velkdoc.exe");
  EXPECT_EQ(command("dev", "velkdoc").value().program(), "velkdoc.exe");

  // A missing toolchain is an error, whereas a missing tool in an installed toolchain is searched
  // for on PATH.
  auto missing = command("gone", "velkc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "toolchain 'gone' is not installed");
}

TEST_F(ToolCommandTest, PathSearchStopsAtTheLimit) {
  struct Case {
    std::optional<std::string> count;
    bool searched;
    std::string next;  // what the tool inherits
  };
  // The count bounds nested PATH searches: 4 still searches and hands on 5, while 5 is refused.
  // Text that is not a number, or is negative, counts as unset, so the tool inherits 1.
  const std::vector<Case> cases = {
      {std::nullopt, true, "1"}, {"4", true, "5"}, {"+4", true, "5"}, {"abc", true, "1"},
      {"-1", true, "1"},         {"5", false, ""}, {"+5", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.value_or("(unset)"));
    if (c.count)
      world.env.set(RECURSION_COUNT_VAR, *c.count);
    else
      world.env.unset(RECURSION_COUNT_VAR);
    auto found = command("dev", "velkfmt");
    if (c.searched) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->program(), "velkfmt.exe");
      EXPECT_EQ(env_of(*found, RECURSION_COUNT_VAR), c.next);
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message(),
                "'velkfmt.exe' is not installed for the toolchain 'dev'\n"
                "To install, run `vizadi component add velkfmt --toolchain dev`");
    }
    // A tool in the toolchain runs whatever the count.
    EXPECT_EQ(command("dev", "velkc").value().program(), toolchains / "dev/bin/velkc.exe");
  }
  // For the default toolchain the hint names none.
  put(world.vizadi_home() / "settings.toml", "version = \"12\"\ndefault_toolchain = \"dev\"\n");
  // The config built by the calls above would keep the old default, so it is dropped and the next
  // command reads the new settings. The count is still "+5" from the last case, which is what
  // makes this search fail and show the hint.
  cfg.reset();
  EXPECT_EQ(command("dev", "velkfmt").error().message(),
            "'velkfmt.exe' is not installed for the toolchain 'dev'\nTo install, run `vizadi component add velkfmt`");
}

TEST_F(ToolCommandTest, Environment) {
  const fs::path dev = toolchains / "dev";
  const std::string tolva_bin = (tolva_home / "bin").string();
  struct Case {
    std::optional<std::string> path;  // this process's PATH
    std::string tool_path;
  };
  // The user's entries stay as they are, empty ones and quotes included;
  // the program adds no empty entry of its own.
  const std::vector<Case> cases = {
      {std::nullopt, tolva_bin + ":" + (dev / "bin").string()},
      {"", tolva_bin + ":" + (dev / "bin").string()},
      {"/usr/bin::\"/opt/a:b\"/x:", tolva_bin + ":" + (dev / "bin").string() + ":/usr/bin::\"/opt/a:b\"/x:"},
  };
  // The package manager's directory comes first, then the toolchain's, then the user's, so a tool
  // of the same name on the user's PATH cannot hide theirs. A stray empty entry would matter
  // because POSIX systems read it as the current directory.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    if (c.path)
      world.env.set("PATH", *c.path);
    else
      world.env.unset("PATH");
    auto found = command("dev", "velkc").value();
    EXPECT_EQ(env_of(found, "PATH"), c.tool_path);
    EXPECT_EQ(env_of(found, "LD_LIBRARY_PATH"), (dev / "lib").string());
    EXPECT_EQ(env_of(found, "TOLVA_HOME"), tolva_home.string());
    EXPECT_EQ(env_of(found, "VIZADI_TOOLCHAIN"), "dev");
    EXPECT_EQ(env_of(found, "VIZADI_HOME"), world.vizadi_home().string());
    // The count is set even though velkc came from the toolchain and needed no search.
    EXPECT_EQ(env_of(found, RECURSION_COUNT_VAR), "1");
  }
  // The toolchain's own libraries go before the inherited ones: "/l" ends up last.
  world.env.set("LD_LIBRARY_PATH", "/l");
  EXPECT_EQ(env_of(command("dev", "velkc").value(), "LD_LIBRARY_PATH"), (dev / "lib").string() + ":/l");

  // A directory that holds the separator cannot be added, and says so.
  world.env.set("TOLVA_HOME", "/tmp/a:b");
  // Only an added directory is checked for the separator; the inherited PATH above held one in
  // quotes and passed through. The new TOLVA_HOME takes effect without a config reset.
  auto refused = command("dev", "velkc");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cannot add '/tmp/a:b/bin' to PATH: the path holds the list separator ':'");
}

TEST_F(ToolCommandTest, TolvaFallback) {
  install_channel("beta");
  install_channel("stable");
  const fs::path link = world.vizadi_home() / "fallback/tolva.exe";
  auto dev = toolchain("dev");
  for (const std::string tool : {"tolva", "tolva.exe"}) {
    SCOPED_TRACE(tool);
    // The outer value() unwraps the Result. What remains may be empty, which means that no
    // fallback applies and is not an error.
    auto fallback = tolva_fallback_command(config(), dev, tool).value();
    ASSERT_TRUE(fallback);
    // The program is the link in the fallback folder, and its text shows the source: beta is
    // preferred to stable.
    EXPECT_EQ(fallback->program(), link);
    EXPECT_EQ(test_files::slurp(link), "beta tolva");
    const fs::path beta = toolchains / ("beta-" + HOST);
    // The search paths are those of the lending toolchain, while VIZADI_TOOLCHAIN still names the
    // one the user asked for.
    EXPECT_EQ(env_of(*fallback, "PATH"), (tolva_home / "bin").string() + ":" + (beta / "bin").string());
    EXPECT_EQ(env_of(*fallback, "LD_LIBRARY_PATH"), (beta / "lib").string());
    EXPECT_EQ(env_of(*fallback, "VIZADI_TOOLCHAIN"), "dev");
  }
  // The link follows the channel chosen now.
  install_channel("nightly");
  // The link already exists with beta's content, so it has to be replaced and not merely created
  // when absent.
  ASSERT_TRUE(tolva_fallback_command(config(), dev, "tolva").value());
  EXPECT_EQ(test_files::slurp(link), "nightly tolva");

  // Not for other names, channel toolchains, or a toolchain with its own.
  for (const std::string tool : {"Tolva.exe", "tolva.EXE", "tolvas", "tolva.exe.exe", "velkc.exe"})
    EXPECT_FALSE(tolva_fallback_command(config(), dev, tool).value()) << tool;
  EXPECT_FALSE(tolva_fallback_command(config(), toolchain("beta"), "tolva").value());
  put(toolchains / "own/bin/tolva", "own");
  // A file without the ".exe" suffix also counts as the toolchain's own package manager.
  EXPECT_FALSE(tolva_fallback_command(config(), toolchain("own"), "tolva").value());

  auto missing = tolva_fallback_command(config(), toolchain("gone"), "tolva");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "toolchain 'gone' is not installed");

  // A channel toolchain without the package manager cannot lend it.
  fs::remove(toolchains / ("nightly-" + HOST) / "bin/tolva.exe");
  // Nightly's directory is still there, so nightly is still chosen. The call fails instead of
  // moving on to beta, which does have the file.
  auto unlinked = tolva_fallback_command(config(), dev, "tolva");
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error().message(), "unable to hard link fallback exe");
  EXPECT_NE(unlinked.error().cause(), nullptr);
}

TEST_F(ToolCommandTest, NoChannelToFallBackOn) {
  auto dev = toolchain("dev");
  EXPECT_FALSE(tolva_fallback_command(config(), dev, "tolva").value());
  // With no channel toolchain to borrow from, the ordinary lookup applies and leaves the name to
  // PATH.
  EXPECT_EQ(tool_command_for_toolchain(config(), "dev", false, "tolva").value().program(), "tolva.exe");
  // At the limit that PATH search is refused as well, and the error can be recognised by its kind.
  world.env.set(RECURSION_COUNT_VAR, "5");
  EXPECT_NE(tool_command_for_toolchain(config(), "dev", false, "tolva").error().kind().get<kind::BinaryNotFound>(),
            nullptr);
}

TEST_F(ToolCommandTest, InstallsANamedToolchainWhenAsked) {
  const fs::path server_root = world.env.root() / "server";
  const std::string server_url = "file://" + server_root.string();
  // Set before the first config() call, so the config is built with the mock server already in
  // place.
  world.env.set("VIZADI_DIST_SERVER", server_url);
  test_support::write_mock_channel(
      server_root, test_support::mock_toolchain("stable", "2024-05-01", HOST, {{"bin/velkc.exe", "velkc"}}),
      server_url);
  const fs::path stable = toolchains / ("stable-" + HOST);

  // The third argument permits installing. With false the call reports the missing toolchain and
  // leaves no directory behind.
  auto not_installed = tool_command_for_toolchain(config(), "stable", false, "velkc");
  ASSERT_FALSE(not_installed);
  EXPECT_EQ(not_installed.error().message(), "toolchain 'stable-" + HOST + "' is not installed");
  EXPECT_FALSE(fs::exists(stable));

  EXPECT_EQ(tool_command_for_toolchain(config(), "stable", true, "velkc").value().program(), stable / "bin/velkc.exe");
  // Permission to install does not help a custom name, since it stands for no release that could
  // be fetched.
  auto custom = tool_command_for_toolchain(config(), "gone", true, "velkc");
  ASSERT_FALSE(custom);
  EXPECT_NE(custom.error().kind().get<kind::InvalidToolchainName>(), nullptr);
}

}  // namespace
}  // namespace vizadi
