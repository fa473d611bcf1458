// The main command set: which action each command line reaches, and the
// run's steps end to end (streams, statuses, the metadata check, the
// left-over updater, a reader that leaves early).
#include "src/cli/vizadi_mode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/handlers/component_handlers.h"
#include "src/cli/handlers/run_handlers.h"
#include "src/cli/handlers/self_handlers.h"
#include "src/cli/handlers/show_handler.h"
#include "src/cli/handlers/toolchain_handlers.h"
#include "src/cli/handlers/update_handler.h"
#include "tests/support/runner.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using test_support::Runner;
using Words = std::vector<std::string>;

// Puts the program name in front, since the parser is handed a whole command line: {"show"} goes
// in as {"vizadi", "show"}. The list is taken by value, so the insertion doesn't touch the
// caller's words.
ParseResult parse_words(Words words) {
  words.insert(words.begin(), "vizadi");
  return parse(build_vizadi_cli(), words);
}

// The text the parser ends a run with.
std::string exit_text(Words words) {
  // The expected text is asked of the parser itself, so the tests that use it check stream and
  // status without repeating the help wording. An accepted line is recorded with ADD_FAILURE
  // rather than ASSERT, which can't be used in a function that returns a value; the test then goes
  // on with an empty string.
  auto parsed = parse_words(std::move(words));
  if (parsed) ADD_FAILURE() << "the command line was accepted";
  return parsed ? "" : parsed.error().text;
}

const std::string NEEDS_UPGRADE = "error: vizadi's metadata is out of date. run `vizadi self upgrade-data`\n";
const std::string NO_TOOLCHAIN_FOR_MSVC =
    "warning: (partial) target triple specified instead of toolchain name\n"
    "error: no candidate toolchains found\nerror: toolchain 'msvc' is not installed\n";

TEST(VizadiMode, EachCommandReachesItsHandler) {
  using enum Action::Kind;
  struct Case {
    Words words;
    Handler handler;
    Action::Kind kind;
  };
  const std::vector<Case> cases = {
      {{"show"}, handle_show, Listing},
      {{"show", "active-toolchain"}, handle_show_active_toolchain, Listing},
      {{"install", "stable"}, handle_update, Plain},
      {{"update"}, handle_update, Plain},
      {{"toolchain", "install", "stable"}, handle_update, Plain},
      {{"toolchain", "add", "stable"}, handle_update, Plain},
      {{"toolchain", "update", "stable"}, handle_update, Plain},
      {{"uninstall", "stable"}, remove_toolchains, Plain},
      {{"toolchain", "uninstall", "stable"}, remove_toolchains, Plain},
      {{"toolchain", "remove", "stable"}, remove_toolchains, Plain},
      {{"default"}, handle_default, Plain},
      {{"toolchain", "list"}, handle_toolchain_list, Listing},
      {{"toolchain", "link", "mine", "dir"}, handle_toolchain_link, Plain},
      {{"target", "list"}, handle_target_list, Listing},
      {{"target", "add", "x"}, handle_target_add, Plain},
      {{"target", "install", "x"}, handle_target_add, Plain},
      {{"target", "remove", "x"}, handle_target_remove, Plain},
      {{"target", "uninstall", "x"}, handle_target_remove, Plain},
      {{"component", "list"}, handle_component_list, Listing},
      {{"component", "add", "x"}, handle_component_add, Plain},
      {{"component", "remove", "x"}, handle_component_remove, Plain},
      {{"override", "list"}, handle_override_list, Listing},
      {{"override", "set", "stable"}, handle_override_set, Plain},
      {{"override", "add", "stable"}, handle_override_set, Plain},
      {{"override", "unset"}, handle_override_unset, Plain},
      {{"override", "remove"}, handle_override_unset, Plain},
      {{"run", "stable", "velkc"}, handle_run, Plain},
      {{"which", "velkc"}, handle_which, Plain},
      {{"doc"}, handle_doc, Plain},
      {{"docs", "--book"}, handle_doc, Plain},
      {{"self", "update"}, handle_self_update, Plain},
      {{"self", "uninstall"}, handle_self_uninstall, Plain},
      {{"self", "upgrade-data"}, handle_upgrade_data, BeforeMetadataCheck},
      {{"set", "default-host", "x86_64-pc-windows-msvc"}, handle_set_default_host, Plain},
      {{"completions", "bash"}, handle_completions, Plain},
      {{"-v", "toolchain", "list"}, handle_toolchain_list, Listing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    auto parsed = parse_words(c.words);
    ASSERT_TRUE(parsed) << parsed.error().text;
    const Matches& innermost = parsed->innermost();
    const Action* action = innermost.action();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->handler, c.handler);
    EXPECT_EQ(action->kind, c.kind);
    // The handler reads its own command's arguments.
    EXPECT_EQ(innermost.subcommand(), nullptr);
  }
}

TEST(VizadiMode, OnlyABrokenPipeIsIgnored) {
  // Wraps an errno value the way a failed write to a stream is reported: as a bare error code
  // inside a CliError.
  const auto io = [](int e) {
    return CliResult<>(std::unexpected(CliError(std::error_code(e, std::system_category()))));
  };
  // An empty initializer is a successful result, which has to pass through as success.
  EXPECT_TRUE(ignore_broken_pipe({}));
  EXPECT_TRUE(ignore_broken_pipe(io(EPIPE)));
  EXPECT_FALSE(ignore_broken_pipe(io(EIO)));
  // The same words as a plain message don't count: the decision rests on the error code, not on
  // the text.
  EXPECT_FALSE(ignore_broken_pipe(std::unexpected(CliError::msg("Broken pipe"))));
  // A broken pipe the core library met while doing its own work is a failure.
  EXPECT_FALSE(ignore_broken_pipe(std::unexpected(CliError(Error(std::error_code(EPIPE, std::system_category()))))));
}

// Help and usage errors come from the parser on their streams; a command
// that runs reaches its handler, aliases included.
TEST(VizadiMode, StreamsAndStatuses) {
  struct Case {
    Words args;
    int status;
    std::string out;
    std::string err;
  };
  std::vector<Case> cases = {
      {{}, 1, "", exit_text({})},
      {{"-v"}, 1, "", exit_text({})},
      {{"--version"}, 0, exit_text({"--version"}), ""},
      {{"help", "toolchain"}, 0, exit_text({"help", "toolchain"}), ""},
      {{"toolchain", "list", "--help"}, 0, exit_text({"toolchain", "list", "--help"}), ""},
      {{"update", "--bogus"}, 1, "", exit_text({"update", "--bogus"})},
      {{"show"}, 0, "Default host: i686-pc-windows-msvc\n\nno active toolchain\n", ""},
      // A target triple reaches the update handler's check, which needs no server.
      {{"toolchain", "add", "msvc"}, 1, "", NO_TOOLCHAIN_FOR_MSVC},
      {{"toolchain", "update", "msvc"}, 1, "", NO_TOOLCHAIN_FOR_MSVC},
      {{"docs"}, 1, "", "error: no default toolchain configured\n"},
      {{"override", "remove", "--path", "nowhere"}, 0, "", "info: no override toolchain for 'nowhere'\n"},
      {{"toolchain", "list"}, 0, "no installed toolchains\n", ""},
  };
  // A group without its subcommand: the group's help, as a usage error.
  for (const char* group : {"toolchain", "target", "component", "override", "self", "set"})
    cases.push_back({{group}, 1, "", exit_text({group})});

  Runner runner;
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE("vizadi" + line);
    auto r = runner.run({.args = c.args});
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_NE(exit_text({"toolchain"}).find("Usage: vizadi toolchain [OPTIONS] <COMMAND>"), std::string::npos);
}

TEST(VizadiMode, VerboseShowsTheMetadataCheckBeforeTheOutput) {
  Runner runner;
  // Without the flag the metadata note must not appear at all.
  auto quiet = runner.run({.args = {"toolchain", "list"}});
  EXPECT_EQ(quiet.err, "");

  // Both streams go to one console here, so their text lands in a single string and its order can
  // be compared. Separate captures would lose the order.
  auto verbose =
      runner.run({.args = {"--verbose", "toolchain", "list"}, .stdout_console = true, .stderr_console = true});
  EXPECT_EQ(verbose.exit_code, 0);
  auto check = verbose.console.find("read metadata version: '12'\n");
  auto output = verbose.console.find("no installed toolchains\n");
  // Both positions are checked first because npos is the largest value: with the listing missing,
  // the comparison below would still hold.
  ASSERT_NE(check, std::string::npos) << verbose.console;
  ASSERT_NE(output, std::string::npos) << verbose.console;
  EXPECT_LT(check, output);
}

TEST(VizadiMode, OldMetadataStopsEveryCommandButUpgradeData) {
  Runner runner;
  test_files::put(runner.vizadi_home() / "settings.toml", "version = \"2\"\n");
  const std::vector<Words> commands = {
      {"toolchain", "list"}, {"-v", "override", "list"}, {"show"}, {"update"}, {"default"},
      {"self", "update"},    {"completions", "bash"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back());
    auto r = runner.run({.args = args});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with(NEEDS_UPGRADE)) << r.err;
  }
  fs::create_directories(runner.vizadi_home() / "toolchains");
  fs::create_directories(runner.vizadi_home() / "update-hashes");
  auto upgrade = runner.run({.args = {"self", "upgrade-data"}});
  EXPECT_EQ(upgrade.exit_code, 0);
  EXPECT_TRUE(upgrade.err.starts_with("info: upgrading metadata version from '2' to '12'\n")) << upgrade.err;
}

TEST(VizadiMode, LeftOverUpdaterIsRemovedFirst) {
  Runner runner;
  const fs::path setup = runner.tolva_home() / "bin" / "vizadi-init.exe";
  test_files::put(setup, "the old updater");
  // `--version` ends in the parser, so the removal has to come before the command line is dealt
  // with. It is also silent: stderr stays empty.
  auto removed = runner.run({.args = {"--version"}});
  EXPECT_EQ(removed.exit_code, 0);
  EXPECT_EQ(removed.err, "");
  EXPECT_FALSE(fs::exists(setup));

  // One that cannot be deleted fails every command line, help included.
  fs::create_directories(setup / "busy");
  // The updater's path is now a directory with an entry in it, which a plain file removal can't
  // delete. It survives each run, so the rows don't depend on their order. The empty list stands
  // for a run without arguments.
  for (const Words& args : {Words{}, Words{"--help"}, Words{"--version"}, Words{"toolchain", "list"}}) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    auto r = runner.run({.args = args});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // Only the part up to the cause is compared, since the rest is the system's own wording.
    EXPECT_TRUE(r.err.starts_with("error: could not remove 'setup' file: '" + setup.string() + "'\ninfo: caused by: "))
        << r.err;
  }
}

TEST(VizadiMode, ToolchainListMarksAnInstalledDefault) {
  // An empty default_toolchain means that the settings file has no such line.
  struct Case {
    std::string default_toolchain;
    std::string out;
  };
  // `stable` marks `stable-i686-pc-windows-msvc`, so the default is completed with the host triple
  // before it is compared, while `my-dev` matches as it stands. The stable toolchain comes first
  // in each listing, although `my-dev` precedes it both in the alphabet and in the order the
  // directories are made.
  const std::vector<Case> cases = {
      {"", "stable-i686-pc-windows-msvc\nmy-dev\n"},
      {"stable", "stable-i686-pc-windows-msvc (default)\nmy-dev\n"},
      {"my-dev", "stable-i686-pc-windows-msvc\nmy-dev (default)\n"},
      // Its directory is gone: no mark, and no complaint.
      {"beta", "stable-i686-pc-windows-msvc\nmy-dev\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_toolchain);
    // A new home for each row, so that no earlier default carries over.
    Runner runner;
    std::string settings = "version = \"12\"\n";
    if (!c.default_toolchain.empty()) settings += "default_toolchain = \"" + c.default_toolchain + "\"\n";
    test_files::put(runner.vizadi_home() / "settings.toml", settings);
    for (const char* name : {"my-dev", "stable-i686-pc-windows-msvc"})
      fs::create_directories(runner.vizadi_home() / "toolchains" / name);
    auto r = runner.run({.args = {"toolchain", "list"}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// More output than a pipe holds, and a reader that takes one byte and goes.
TEST(VizadiMode, AListingIntoAClosedPipeSucceeds) {
  Runner runner;
  // Each line is 209 bytes plus the digits of its number, about 318,000 bytes for 1500 names, well
  // over the 64 KiB a Linux pipe holds by default. The longest name has 212 characters, which
  // stays under the usual limit of 255 for a file name.
  const std::string padding(200, 'x');
  for (int i = 0; i < 1500; ++i)
    fs::create_directories(runner.vizadi_home() / "toolchains" / ("custom-" + padding + "-" + std::to_string(i)));
  // The reader leaves after one byte, the `c` of `custom-`, while the program still has output to
  // write. That must not turn into an error status or a message.
  auto r = runner.run({.args = {"toolchain", "list"}, .stdout_limit = 1});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "c");
  EXPECT_EQ(r.err, "");

  // `default` without a name shows one, as a listing does.
  test_files::put(runner.vizadi_home() / "settings.toml",
                  "version = \"12\"\ndefault_toolchain = \"" + std::string(200000, 'd') + "\"\n");
  // The route of `default` is Plain, unlike that of `toolchain list`, yet a reader that leaves
  // early is no failure here either. The name of 200,000 characters again makes the output larger
  // than the pipe.
  r = runner.run({.args = {"default"}, .stdout_limit = 1});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "d");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vizadi::cli
