/*
 * Checks which toolchain is chosen for a directory and the reason given for it. The environment
 * variable comes first; then the walk goes from the directory upwards, looking in each one at the
 * settings override before the toolchain file; the default from the settings comes last. The
 * fixture's select runs one choice and flattens the result, the reason or the chain of errors into
 * one string, so that a test compares a single text.
 */
#include "src/toolchain/selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "src/dist/names.h"
#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using test_files::put;

const std::string HOST(dist::BUILD_TRIPLE);

// The error's message and its causes, joined by " / ".
std::string chain(const base::ErrorObject& error) {
  std::string text = error.message();
  for (const auto* cause = error.cause(); cause != nullptr; cause = cause->cause()) text += " / " + cause->message();
  return text;
}

// A project tree "work/a/b" below the test's root, with installed
// toolchains: the custom "outer" and "inner", and beta and nightly.
class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    fs::create_directories(b);
    // An empty directory is enough to count as installed here. Channel names need the host triple
    // after them, while custom names stand alone.
    for (const std::string& name : std::vector<std::string>{"outer", "inner", "beta-" + HOST, "nightly-" + HOST})
      fs::create_directories(world.vizadi_home() / "toolchains" / name);
  }

  // Settings with these directory overrides (directory text, toolchain).
  void overrides(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Each call replaces the whole settings file, so earlier overrides and defaults are gone. The
    // entries are written between quotes without escaping and must hold no quote or backslash.
    std::string text = "version = \"12\"\n[overrides]\n";
    for (const auto& [dir, name] : entries) text += "\"" + dir + "\" = \"" + name + "\"\n";
    put(world.vizadi_home() / "settings.toml", text);
  }

  // "<toolchain> | <reason>", "none", or the error with its causes.
  std::string select(const fs::path& dir) {
    // Built anew for each call, so that settings and variables changed since the last one take
    // effect.
    auto cfg = world.build();
    if (!cfg) return "no config";
    auto found = select_toolchain_for_dir(*cfg, dir);
    if (!found) return chain(found.error());
    if (!*found) return "none";
    return (*found)->toolchain.name() + " | " +
           ((*found)->origin ? display_override_reason(*(*found)->origin) : std::string("default"));
  }

  testing::ConfigWorld world;
  // Override keys are compared as text with canonical directories, so a temporary root behind a
  // link would match none of them. Only the root is made canonical, because canonical needs an
  // existing path and "work" is not there yet.
  fs::path work = fs::canonical(world.env.root()) / "work";
  fs::path a = work / "a";
  fs::path b = a / "b";
};

TEST_F(SelectionTest, Precedence) {
  overrides({{a.string(), "outer"}, {b.string(), "inner"}});
  put(b / "velk-toolchain", "beta\n");
  // In one directory the settings override beats the file.
  EXPECT_EQ(select(b), "inner | directory override for '" + b.string() + "'");
  EXPECT_EQ(select(a), "outer | directory override for '" + a.string() + "'");

  // A file below beats an override above.
  overrides({{a.string(), "outer"}});
  // The walk begins in b and stops at its file, before it reaches the override for a.
  EXPECT_EQ(select(b), "beta-" + HOST + " | overridden by '" + (b / "velk-toolchain").string() + "'");

  // The environment beats everything, without reading a file.
  put(b / "velk-toolchain", "not a channel\n");
  // The file in b now holds an invalid name, which would give an error if it were read.
  world.env.set("VIZADI_TOOLCHAIN", "inner");
  EXPECT_EQ(select(b), "inner | environment override by VIZADI_TOOLCHAIN");
}

TEST_F(SelectionTest, OverrideKeysMatchWhole) {
  // Neither key may match: one has a slash too many and the other differs from "a" only in case.
  overrides({{a.string() + "/", "outer"}, {work.string() + "/A", "inner"}});
  EXPECT_EQ(select(b), "none");
  // The walk starts from the canonical directory.
  overrides({{a.string(), "outer"}});
  EXPECT_EQ(select(b / ".." / "b" / "."), "outer | directory override for '" + a.string() + "'");
}

TEST_F(SelectionTest, OverrideFiles) {
  struct Case {
    std::string text;  // of work/a/velk-toolchain
    std::string result;
  };
  const std::string file = (a / "velk-toolchain").string();
  const auto invalid = [&](const std::string& name) { return "invalid channel name '" + name + "' in '" + file + "'"; };
  // Only the first line counts, with the white space around it removed: " \t nightly \r\nbeta\n"
  // gives nightly. A blank first line is an error, but a file with no bytes is skipped. Bytes that
  // are not UTF-8 cause a skip even on a later line, as in "beta\n\xff\n". A byte order mark is
  // not removed and makes the name invalid.
  const std::vector<Case> cases = {
      {" \t nightly \r\nbeta\n", "nightly-" + HOST + " | overridden by '" + file + "'"},
      {"beta", "beta-" + HOST + " | overridden by '" + file + "'"},
      {"\n", invalid("") + " / invalid toolchain name: ''"},
      {"my-dev\n", invalid("my-dev") + " / invalid toolchain name: 'my-dev'"},
      {"stable-x86_64-pc-windows-msvc\n",
       invalid("stable-x86_64-pc-windows-msvc") + " / target triple in channel name 'stable-x86_64-pc-windows-msvc'"},
      {"\xEF\xBB\xBF"
       "beta\n",
       invalid("\xEF\xBB\xBF"
               "beta") +
           " / invalid toolchain name: '\xEF\xBB\xBF"
           "beta'"},
      // Skipped: the walk goes on to the file above.
      {"", "beta-" + HOST + " | overridden by '" + (work / "velk-toolchain").string() + "'"},
      {"beta\n\xff\n", "beta-" + HOST + " | overridden by '" + (work / "velk-toolchain").string() + "'"},
  };
  // The file one level up shows whether the walk went on: a skipped file in a ends here, while an
  // invalid one stops with its error.
  put(work / "velk-toolchain", "beta");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(a / "velk-toolchain", c.text);
    EXPECT_EQ(select(b), c.result);
  }
  // A directory, a FIFO or a device of that name is no file; reading the
  // last two would block or never end.
  const std::string above = "beta-" + HOST + " | overridden by '" + (work / "velk-toolchain").string() + "'";
  fs::remove(a / "velk-toolchain");
  fs::create_directory(a / "velk-toolchain");
  EXPECT_EQ(select(b), above);
  fs::remove(a / "velk-toolchain");
  ASSERT_EQ(mkfifo((a / "velk-toolchain").c_str(), 0600), 0);
  EXPECT_EQ(select(b), above);
  fs::remove(a / "velk-toolchain");
  fs::create_symlink("/dev/zero", a / "velk-toolchain");
  EXPECT_EQ(select(b), above);
}

TEST_F(SelectionTest, MissingCustomOverrides) {
  struct Case {
    std::string name;
    bool by_env;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"gone", false,
       "override toolchain 'gone' is not installed / the directory override for '" + a.string() +
           "' specifies an uninstalled toolchain"},
      {"gone", true,
       "override toolchain 'gone' is not installed / the VIZADI_TOOLCHAIN environment variable specifies an "
       "uninstalled toolchain"},
      {"../x", false,
       "override toolchain '../x' is not installed / the directory override for '" + a.string() +
           "' specifies an uninstalled toolchain / invalid toolchain name: '../x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory override names the missing toolchain in the environment case as well, so the
    // reason reported there also shows which source won.
    overrides({{a.string(), c.name}});
    if (c.by_env)
      world.env.set("VIZADI_TOOLCHAIN", c.name);
    else
      world.env.unset("VIZADI_TOOLCHAIN");
    EXPECT_EQ(select(b), c.result);
  }
  put(a / "velk-toolchain", "1.8.0\n");
  world.env.unset("VIZADI_TOOLCHAIN");
  // Empties the table; the override left by the last case is for the same directory and would beat
  // the file.
  overrides({});
  // The reason of a toolchain file names the file.
  fs::create_directories(world.vizadi_home() / "toolchains" / ("1.8.0-" + HOST));
  EXPECT_EQ(select(b), "1.8.0-" + HOST + " | overridden by '" + (a / "velk-toolchain").string() + "'");
}

TEST_F(SelectionTest, Default) {
  EXPECT_EQ(select(b), "none");
  {
    auto cfg = world.build();
    // Where select finds nothing and still succeeds, require_toolchain_for_dir turns the same
    // state into an error.
    auto required = require_toolchain_for_dir(*cfg, b);
    ASSERT_FALSE(required);
    EXPECT_EQ(chain(required.error()), "no default toolchain configured");
  }
  put(world.vizadi_home() / "settings.toml", "version = \"12\"\ndefault_toolchain = \"outer\"\n");
  EXPECT_EQ(select(b), "outer | default");
  put(world.vizadi_home() / "settings.toml", "version = \"12\"\ndefault_toolchain = \"stable-" + HOST + "\"\n");
  const fs::path stable = world.vizadi_home() / "toolchains" / ("stable-" + HOST);
  // The stored default is the full name, and its missing directory is reported as the cause.
  EXPECT_EQ(select(b), "toolchain 'stable-" + HOST + "' is not installed / not a directory: '" + stable.string() + "'");
  EXPECT_FALSE(fs::exists(stable)) << "a default is never installed";
}

}  // namespace
}  // namespace vizadi
