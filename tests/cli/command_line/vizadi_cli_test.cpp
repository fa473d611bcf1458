/*
 * Checks what the vizadi and installer command lines print, mostly through the text with which a
 * parse ends. A list of words goes through help_of, which asks for help and hands the line to
 * exit_of; that runs the parser and takes the text out of its error side. section then cuts one
 * titled list out of that text, so the tests can compare it row by row with tables keyed by the
 * subcommand words. Assertions inside the helpers are recorded and the helpers still return, so a
 * broken case yields odd text and does not stop the loop it runs in.
 */
#include "src/cli/command_line/vizadi_cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/cli/command_line/installer_cli.h"
#include "src/cli/console/version.h"

namespace vizadi::cli {
namespace {

using Words = std::vector<std::string>;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The text that ends a parse of `words`: help, version or a usage error.
ParseExit exit_of(const Command& cli, Words words) {
  // The parser takes the program name as its first word, so {"toolchain", "link"} is sent as the
  // name followed by those two. The parameter is a copy, which leaves the caller's table row as it
  // was for the trace and later checks.
  words.insert(words.begin(), cli.name);
  // A result with a value means the words formed a complete command. Help, version and usage
  // errors all come back on the error side as a ParseExit.
  auto result = parse(cli, words);
  // ADD_FAILURE records the failure and goes on. FAIL and the ASSERT macros return without a
  // value, so they cannot be used in a function that returns something.
  if (result) ADD_FAILURE() << "the command line was accepted";
  // An accepted line has no error to read, so an empty help exit is returned. The failure is
  // already recorded, and the comparisons in the caller then run against empty text.
  return result ? ParseExit{ParseExit::Kind::Help, ""} : result.error();
}

// Gives the help of the command that the words lead to; an empty list gives the help of the
// program itself.
std::string help_of(const Command& cli, Words words) {
  // The flag goes last so that it belongs to the deepest command named: with {"toolchain", "link"}
  // it asks about link, not about the toolchain group.
  words.push_back("--help");
  ParseExit exit = exit_of(cli, words);
  // A usage error can carry the same text as a help request, so the kind is checked here as well;
  // comparing the text alone would not tell them apart.
  EXPECT_EQ(exit.kind, ParseExit::Kind::Help);
  return exit.text;
}

// The rows of one section of a help text: the left column and the text
// beside it, split at the first run of two blanks after the left column.
Rows section(const std::string& help, std::string_view title) {
  // Stays empty when the title is not found. An empty list in the expected tables therefore stands
  // for a help text without that section.
  Rows rows;
  // The newlines on both sides make the title a complete line, so the same word inside a sentence
  // of the help does not match.
  auto at = help.find("\n" + std::string(title) + "\n");
  if (at == std::string::npos) return rows;
  // Steps over the title and both newlines around it. "Options:" has 8 characters, so the first
  // row starts 10 after the match.
  at += title.size() + 2;
  // A row is never an empty line, so a newline at the start of a line marks the end of the
  // section, as does the end of the text.
  while (at < help.size() && help[at] != '\n') {
    auto end = help.find('\n', at);
    // Drops the two blanks by which each row is indented. What blanks remain in front belong to
    // options without a short form, which are set in further to line up with the long names.
    std::string line = help.substr(at + 2, end - at - 2);
    // "-h, --help" and "    --force" keep their inner blanks.
    std::size_t lead = line.find_first_not_of(' ');
    // The search starts at the first visible character, or the indent itself would be taken for
    // the gap. In "    --force  Force an update" lead is 4 and the gap is found at 11; the single
    // blank in "-h, --help" is too short to count.
    auto gap = line.find("  ", lead);
    // A row without a description has no gap, as with <path> of `toolchain link`. It is kept with
    // an empty second half, which the tables write as "".
    if (gap == std::string::npos)
      rows.emplace_back(line.substr(lead), "");
    else
      rows.emplace_back(line.substr(lead, gap - lead), line.substr(line.find_first_not_of(' ', gap)));
    // Moves past the newline to the start of the next row, or to the empty line that ends the
    // section.
    at = end + 1;
  }
  return rows;
}

// The rows hold std::string, so the constant is converted once and reused in the tables. Those
// tables follow the constant if its wording changes; only ToolchainNameHelp spells the sentence
// out.
const std::string TOOLCHAIN_HELP(TOOLCHAIN_NAME_HELP);

// Pins the wording against a literal. A changed sentence fails here, while the tables built from
// the constant still agree with the help.
TEST(VizadiCli, ToolchainNameHelp) {
  EXPECT_EQ(TOOLCHAIN_NAME_HELP,
            "Toolchain name, such as 'stable', 'nightly', or '1.8.0'. For more information see `vizadi help "
            "toolchain`");
}

// Hidden commands and aliases stand in no list; groups keep their order,
// `set` sorts by name.
TEST(VizadiCli, SubcommandLists) {
  // Each entry pairs the words that lead to a command with its complete list of subcommands. The
  // vectors are compared with their order, so a new subcommand needs its row at the exact place
  // where the help prints it. The parser's own help entry closes each list.
  const std::vector<std::pair<Words, Rows>> cases = {
      {{},
       {{"show", "Show the active and installed toolchains"},
        {"update", "Update Velk toolchains and vizadi"},
        {"default", "Set the default toolchain"},
        {"toolchain", "Modify or query the installed toolchains"},
        {"target", "Modify a toolchain's supported targets"},
        {"component", "Modify a toolchain's installed components"},
        {"override", "Modify directory toolchain overrides"},
        {"run", "Run a command with an environment configured for a given toolchain"},
        {"which", "Display which binary will be run for a given command"},
        {"doc", "Open the documentation for the current toolchain"},
        {"self", "Modify the vizadi installation"},
        {"set", "Alter vizadi settings"},
        {"completions", "Generate completion scripts for your shell"},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
      {{"show"},
       {{"active-toolchain", "Show the active toolchain"},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
      {{"toolchain"},
       {{"list", "List installed toolchains"},
        {"install", "Install or update a given toolchain"},
        {"uninstall", "Uninstall a toolchain"},
        {"link", "Create a custom toolchain by symlinking to a directory"},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
      {{"target"},
       {{"list", "List installed and available targets"},
        {"add", "Add a target to a Velk toolchain"},
        {"remove", "Remove a target from a Velk toolchain"},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
      {{"component"},
       {{"list", "List installed and available components"},
        {"add", "Add a component to a Velk toolchain"},
        {"remove", "Remove a component from a Velk toolchain"},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
      {{"override"},
       {{"list", "List directory toolchain overrides"},
        {"set", "Set the override toolchain for a directory"},
        {"unset", "Remove the override toolchain for a directory"},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
      {{"self"},
       {{"update", "Download and install updates to vizadi"},
        {"uninstall", "Uninstall vizadi."},
        {"upgrade-data", "Upgrade the internal data format."},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
      {{"set"},
       {{"default-host", "The triple used to identify toolchains when not specified"},
        {"help", "Print this message or the help of the given subcommand(s)"}}},
  };
  // One constant command tree serves all cases. Parsing cannot change it, so no case depends on
  // those before it.
  const Command cli = build_vizadi_cli();
  for (const auto& [words, rows] : cases) {
    // All cases fail on the same source line, so the trace adds the words of the case to the
    // message.
    SCOPED_TRACE(::testing::PrintToString(words));
    const std::string help = help_of(cli, words);
    // An equal comparison also catches surplus rows: if install or uninstall stopped being hidden,
    // the top-level case would fail.
    EXPECT_EQ(section(help, "Commands:"), rows);
  }
  // The about of the hidden commands shows in their own help only.
  EXPECT_TRUE(help_of(cli, {"install"}).starts_with("Update Velk toolchains\n"));
  // The newline in the expected start makes it the complete first line. Without it, a longer text
  // such as "Uninstall Velk toolchains and more" would pass too.
  EXPECT_TRUE(help_of(cli, {"uninstall"}).starts_with("Uninstall Velk toolchains\n"));
}

// Arguments in position order; flags and options as defined, or sorted by
// name where the command has no definition order.
TEST(VizadiCli, ArgumentAndOptionLists) {
  // The options of commands that define none of their own; the parser still lists its help flag.
  const Rows help_only = {{"-h, --help", "Print help"}};
  // Each entry holds the command words, the rows under "Arguments:" and the rows under "Options:".
  // Brackets, dots and value names are part of the left column and are compared literally, so
  // "<toolchain>..." of install and "[toolchain]..." of update are different rows. The
  // descriptions are exact too: install says "self-update" where update says "self update".
  const std::vector<std::tuple<Words, Rows, Rows>> cases = {
      {{},
       {},
       {{"-v, --verbose", "Enable verbose output"}, {"-h, --help", "Print help"}, {"-V, --version", "Print version"}}},
      {{"install"},
       {{"<toolchain>...", TOOLCHAIN_HELP}},
       {{"--force", "Force an update, even if some components are missing"},
        {"-h, --help", "Print help"},
        {"--no-self-update", "Don't perform self-update when running the `vizadi install` command"}}},
      {{"uninstall"}, {{"<toolchain>...", TOOLCHAIN_HELP}}, help_only},
      {{"update"},
       {{"[toolchain]...", TOOLCHAIN_HELP}},
       {{"--force", "Force an update, even if some components are missing"},
        {"-h, --help", "Print help"},
        {"--no-self-update", "Don't perform self update when running the `vizadi update` command"}}},
      {{"default"}, {{"[toolchain]", TOOLCHAIN_HELP}}, help_only},
      {{"toolchain", "install"},
       {{"<toolchain>...", TOOLCHAIN_HELP}},
       {{"-h, --help", "Print help"},
        {"--no-self-update", "Don't perform self update when running the `vizadi toolchain install` command"}}},
      {{"toolchain", "link"}, {{"<toolchain>", TOOLCHAIN_HELP}, {"<path>", ""}}, help_only},
      {{"target", "list"}, {}, {{"-h, --help", "Print help"}, {"--toolchain <toolchain>", TOOLCHAIN_HELP}}},
      {{"target", "add"},
       {{"<target>...", ""}},
       {{"-h, --help", "Print help"}, {"--toolchain <toolchain>", TOOLCHAIN_HELP}}},
      {{"component", "list"},
       {},
       {{"-h, --help", "Print help"},
        {"--installed", "List only installed components"},
        {"--toolchain <toolchain>", TOOLCHAIN_HELP}}},
      {{"component", "remove"},
       {{"<component>...", ""}},
       {{"-h, --help", "Print help"}, {"--target <target>", ""}, {"--toolchain <toolchain>", TOOLCHAIN_HELP}}},
      {{"override", "set"},
       {{"<toolchain>", TOOLCHAIN_HELP}},
       {{"-h, --help", "Print help"}, {"--path <path>", "Path to the directory"}}},
      {{"override", "unset"},
       {},
       {{"-h, --help", "Print help"},
        {"--nonexistent", "Remove override toolchain for all nonexistent directories"},
        {"--path <path>", "Path to the directory"}}},
      {{"run"},
       {{"<toolchain>", TOOLCHAIN_HELP}, {"<command>...", ""}},
       {{"-h, --help", "Print help"}, {"--install", "Install the requested toolchain if needed"}}},
      {{"which"}, {{"<command>", ""}}, help_only},
      {{"self", "uninstall"}, {}, {{"-h, --help", "Print help"}, {"-y", ""}}},
      {{"set", "default-host"},
       {{"<host_triple>", ""}},
       {{"-h, --help", "Print help"}, {"-V, --version", "Print version"}}},
      {{"completions"},
       {{"[shell]", "[possible values: zsh, bash, fish, powershell, elvish]"},
        {"[command]", "[possible values: vizadi, tolva]"}},
       help_only},
  };
  const Command cli = build_vizadi_cli();
  // Both lists come from one help text, so a single parse per case serves the two comparisons.
  for (const auto& [words, arguments, options] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    const std::string help = help_of(cli, words);
    // For commands without positional arguments, such as `target list`, the expected rows are
    // empty and the section lookup has to come back empty as well.
    EXPECT_EQ(section(help, "Arguments:"), arguments);
    EXPECT_EQ(section(help, "Options:"), options);
  }
}

// The expected options are built from DOC_PAGES itself, so a renamed flag or a new description
// needs no change here. The table is checked first, then the help is compared with it.
TEST(VizadiCli, DocTopicsAreFlagsSortedByName) {
  // The remaining checks loop over the table and would still pass if a topic were dropped, so the
  // number of topics is fixed here. Adding a page means raising it.
  EXPECT_EQ(DOC_PAGES.size(), 15u);
  std::set<std::string_view> flags;
  for (const auto& page : DOC_PAGES) {
    // The path of a page is tied to its flag: a flag text of "book" has to go with
    // "book/index.html".
    EXPECT_EQ(page.page, std::string(page.flag.text()) + "/index.html");
    EXPECT_FALSE(page.description.empty());
    // insert reports false in second when the name is already in the set, which exposes two topics
    // sharing one flag.
    EXPECT_TRUE(flags.insert(page.flag.text()).second) << page.flag.text();
  }
  // These three options are not topics and have no entry in DOC_PAGES, so they are added by hand.
  Rows expected = {{"-h, --help", "Print help"},
                   {"--path", "Only print the path to the documentation"},
                   {"--toolchain <toolchain>", TOOLCHAIN_HELP}};
  // The flag text in the table has no dashes, while the help prints them; they are put in front to
  // make the rows comparable.
  for (const auto& page : DOC_PAGES) expected.emplace_back("--" + std::string(page.flag.text()), page.description);
  const Rows listed = section(help_of(build_vizadi_cli(), {"doc"}), "Options:");
  // Sets are compared because the expected rows stand in table order with the three fixed ones in
  // front, while the help sorts them. The order gets its own check below.
  EXPECT_EQ(std::set(listed.begin(), listed.end()), std::set(expected.begin(), expected.end()));
  std::vector<std::string> names;
  for (const auto& [forms, help] : listed) {
    // Cuts away the short form and the dashes. In "-h, --help" the double dash is found at 4, so
    // the name starts at 6 and is "help".
    std::string name = forms.substr(forms.find("--") + 2);
    // Removes a value name after the option, turning "toolchain <toolchain>" into "toolchain".
    // Without a blank, find gives npos and the complete name is kept.
    names.push_back(name.substr(0, name.find(' ')));
  }
  // Sorting goes by the long name, so -h counts as "help" and stands among the topics, not at the
  // top.
  EXPECT_TRUE(std::ranges::is_sorted(names)) << ::testing::PrintToString(names);
}

// DISCUSSION: texts as the help prints them, last in the help.
TEST(VizadiCli, DiscussionTexts) {
  // Each text starts with its heading and includes the four blanks of indent and the line breaks
  // as printed, so rewrapping a paragraph fails the test even when the words stay the same. The
  // last line has no newline here; the comparison adds it. Blank lines inside a text are bare
  // newlines without indent.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{},
       "DISCUSSION:\n"
       "    vizadi installs The Velk Programming Language from the official\n"
       "    release channels, enabling you to easily switch between stable,\n"
       "    beta, and nightly compilers and keep them updated. It makes\n"
       "    cross-compiling simpler with binary builds of the standard library\n"
       "    for common platforms.\n"
       "\n"
       "    If you are new to Velk consider running `vizadi doc --book` to\n"
       "    learn Velk."},
      {{"show"},
       "DISCUSSION:\n"
       "    Shows the name of the active toolchain and the version of `velkc`.\n"
       "\n"
       "    If the active toolchain has installed support for additional\n"
       "    compilation targets, then they are listed as well.\n"
       "\n"
       "    If there are multiple toolchains installed then all installed\n"
       "    toolchains are listed as well."},
      {{"show", "active-toolchain"},
       "DISCUSSION:\n"
       "    Shows the name of the active toolchain.\n"
       "\n"
       "    This is useful for figuring out the active tool chain from\n"
       "    scripts.\n"
       "\n"
       "    You should use `velkc --print sysroot` to get the sysroot, or\n"
       "    `velkc --version` to get the toolchain version."},
      {{"install"},
       "DISCUSSION:\n"
       "    Installs a specific velk toolchain.\n"
       "\n"
       "    The 'install' command is an alias for 'vizadi update <toolchain>'."},
      {{"update"},
       "DISCUSSION:\n"
       "    With no toolchain specified, the `update` command updates each of\n"
       "    the installed toolchains from the official release channels, then\n"
       "    updates vizadi itself.\n"
       "\n"
       "    If given a toolchain argument then `update` updates that\n"
       "    toolchain, the same as `vizadi toolchain install`."},
      {{"default"},
       "DISCUSSION:\n"
       "    Sets the default toolchain to the one specified. If the toolchain\n"
       "    is not already installed then it is installed first."},
      {{"toolchain"},
       "DISCUSSION:\n"
       "    Many `vizadi` commands deal with *toolchains*, a single\n"
       "    installation of the Velk compiler. `vizadi` supports multiple\n"
       "    types of toolchains. The most basic track the official release\n"
       "    channels: 'stable', 'beta' and 'nightly'; but `vizadi` can also\n"
       "    install toolchains from the official archives, for alternate host\n"
       "    platforms, and from local builds.\n"
       "\n"
       "    Standard release channel toolchain names have the following form:\n"
       "\n"
       "        <channel>[-<date>][-<host>]\n"
       "\n"
       "        <channel>       = stable|beta|nightly|<version>\n"
       "        <date>          = YYYY-MM-DD\n"
       "        <host>          = <target-triple>\n"
       "\n"
       "    'channel' is either a named release channel or an explicit version\n"
       "    number, such as '1.8.0'. Channel names can be optionally appended\n"
       "    with an archive date, as in 'nightly-2017-05-09', in which case\n"
       "    the toolchain is downloaded from the archive for that date.\n"
       "\n"
       "    Finally, the host may be specified as a target triple. This is\n"
       "    most useful for installing a 32-bit compiler on a 64-bit platform,\n"
       "    or for installing the [MSVC-based toolchain] on Windows. For\n"
       "    example:\n"
       "\n"
       "        $ vizadi toolchain install stable-x86_64-pc-windows-msvc\n"
       "\n"
       "    For convenience, elements of the target triple that are omitted\n"
       "    will be inferred, so the above could be written:\n"
       "\n"
       "        $ vizadi default stable-msvc\n"
       "\n"
       "    vizadi can also manage symlinked local toolchain builds, which are\n"
       "    often used to for developing Velk itself. For more information see\n"
       "    `vizadi toolchain help link`."},
      {{"toolchain", "link"},
       "DISCUSSION:\n"
       "    'toolchain' is the custom name to be assigned to the new toolchain.\n"
       "    Any name is permitted as long as it does not fully match an initial\n"
       "    substring of a standard release channel. For example, you can use\n"
       "    the names 'latest' or '2017-04-01' but you cannot use 'stable' or\n"
       "    'beta-i686' or 'nightly-x86_64-unknown-linux-gnu'.\n"
       "\n"
       "    'path' specifies the directory where the binaries and libraries for\n"
       "    the custom toolchain can be found. For example, when used for\n"
       "    development of Velk itself, toolchains can be linked directly out of\n"
       "    the build directory. After building, you can test out different\n"
       "    compiler versions as follows:\n"
       "\n"
       "        $ vizadi toolchain link latest-stage1 build/x86_64-unknown-linux-gnu/stage1\n"
       "        $ vizadi override set latest-stage1\n"
       "\n"
       "    If you now compile a crate in the current directory, the custom\n"
       "    toolchain 'latest-stage1' will be used."},
      {{"override"},
       "DISCUSSION:\n"
       "    Overrides configure vizadi to use a specific toolchain when\n"
       "    running in a specific directory.\n"
       "\n"
       "    Directories can be assigned their own Velk toolchain with `vizadi\n"
       "    override`. When a directory has an override then any time `velkc`\n"
       "    or `tolva` is run inside that directory, or one of its child\n"
       "    directories, the override toolchain will be invoked.\n"
       "\n"
       "    To pin to a specific nightly:\n"
       "\n"
       "        $ vizadi override set nightly-2014-12-18\n"
       "\n"
       "    Or a specific stable release:\n"
       "\n"
       "        $ vizadi override set 1.0.0\n"
       "\n"
       "    To see the active toolchain use `vizadi show`. To remove the\n"
       "    override and use the default toolchain again, `vizadi override\n"
       "    unset`."},
      {{"override", "unset"},
       "DISCUSSION:\n"
       "    If `--path` argument is present, removes the override toolchain\n"
       "    for the specified directory. If `--nonexistent` argument is\n"
       "    present, removes the override toolchain for all nonexistent\n"
       "    directories. Otherwise, removes the override toolchain for the\n"
       "    current directory."},
      {{"run"},
       "DISCUSSION:\n"
       "    Configures an environment to use the given toolchain and then runs\n"
       "    the specified program. The command may be any program, not just\n"
       "    velkc or tolva. This can be used for testing arbitrary toolchains\n"
       "    without setting an override.\n"
       "\n"
       "    Commands explicitly proxied by `vizadi` (such as `velkc` and\n"
       "    `tolva`) also have a shorthand for this available. The toolchain\n"
       "    can be set by using `+toolchain` as the first argument. These are\n"
       "    equivalent:\n"
       "\n"
       "        $ tolva +nightly build\n"
       "\n"
       "        $ vizadi run nightly tolva build"},
      {{"doc"},
       "DISCUSSION:\n"
       "    Opens the documentation for the currently active toolchain with\n"
       "    the default browser.\n"
       "\n"
       "    By default, it opens the documentation index. Use the various\n"
       "    flags to open specific pieces of documentation."},
      {{"completions"},
       "DISCUSSION:\n"
       "    One can generate a completion script for `vizadi` that is\n"
       "    compatible with a given shell. The script is output on `stdout`\n"
       "    allowing one to re-direct the output to the file of their\n"
       "    choosing. Where you place the file will depend on which shell, and\n"
       "    which operating system you are using. Your particular\n"
       "    configuration may also determine where these scripts need to be\n"
       "    placed.\n"
       "\n"
       "    Here are some common set ups for the three supported shells under\n"
       "    Unix and similar operating systems (such as GNU/Linux).\n"
       "\n"
       "    BASH:\n"
       "\n"
       "    Completion files are commonly stored in `/etc/bash_completion.d/` for\n"
       "    system-wide commands, but can be stored in in\n"
       "    `~/.local/share/bash_completion/completions` for user-specific commands.\n"
       "    Run the command:\n"
       "\n"
       "        $ mkdir -p ~/.local/share/bash_completion/completions\n"
       "        $ vizadi completions bash >> ~/.local/share/bash_completion/completions/vizadi\n"
       "\n"
       "    This installs the completion script. You may have to log out and\n"
       "    log back in to your shell session for the changes to take affect.\n"
       "\n"
       "    BASH (macOS/Homebrew):\n"
       "\n"
       "    Homebrew stores bash completion files within the Homebrew directory.\n"
       "    With the `bash-completion` brew formula installed, run the command:\n"
       "\n"
       "        $ mkdir -p $(brew --prefix)/etc/bash_completion.d\n"
       "        $ vizadi completions bash > $(brew --prefix)/etc/bash_completion.d/vizadi.bash-completion\n"
       "\n"
       "    FISH:\n"
       "\n"
       "    Fish completion files are commonly stored in\n"
       "    `$HOME/.config/fish/completions`. Run the command:\n"
       "\n"
       "        $ mkdir -p ~/.config/fish/completions\n"
       "        $ vizadi completions fish > ~/.config/fish/completions/vizadi.fish\n"
       "\n"
       "    This installs the completion script. You may have to log out and\n"
       "    log back in to your shell session for the changes to take affect.\n"
       "\n"
       "    ZSH:\n"
       "\n"
       "    ZSH completions are commonly stored in any directory listed in\n"
       "    your `$fpath` variable. To use these completions, you must either\n"
       "    add the generated script to one of those directories, or add your\n"
       "    own to this list.\n"
       "\n"
       "    Adding a custom directory is often the safest bet if you are\n"
       "    unsure of which directory to use. First create the directory; for\n"
       "    this example we'll create a hidden directory inside our `$HOME`\n"
       "    directory:\n"
       "\n"
       "        $ mkdir ~/.zfunc\n"
       "\n"
       "    Then add the following lines to your `.zshrc` just before\n"
       "    `compinit`:\n"
       "\n"
       "        fpath+=~/.zfunc\n"
       "\n"
       "    Now you can install the completions script using the following\n"
       "    command:\n"
       "\n"
       "        $ vizadi completions zsh > ~/.zfunc/_vizadi\n"
       "\n"
       "    You must then either log out and log back in, or simply run\n"
       "\n"
       "        $ exec zsh\n"
       "\n"
       "    for the new completions to take affect.\n"
       "\n"
       "    CUSTOM LOCATIONS:\n"
       "\n"
       "    Alternatively, you could save these files to the place of your\n"
       "    choosing, such as a custom directory inside your $HOME. Doing so\n"
       "    will require you to add the proper directives, such as `source`ing\n"
       "    inside your login script. Consult your shells documentation for\n"
       "    how to add such directives.\n"
       "\n"
       "    POWERSHELL:\n"
       "\n"
       "    The powershell completion scripts require PowerShell v5.0+ (which\n"
       "    comes Windows 10, but can be downloaded separately for windows 7\n"
       "    or 8.1).\n"
       "\n"
       "    First, check if a profile has already been set\n"
       "\n"
       "        PS C:\\> Test-Path $profile\n"
       "\n"
       "    If the above command returns `False` run the following\n"
       "\n"
       "        PS C:\\> New-Item -path $profile -type file -force\n"
       "\n"
       "    Now open the file provided by `$profile` (if you used the\n"
       "    `New-Item` command it will be\n"
       "    `${env:USERPROFILE}\\Documents\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1`\n"
       "\n"
       "    Next, we either save the completions file into our profile, or\n"
       "    into a separate file and source it inside our profile. To save the\n"
       "    completions into our profile simply use\n"
       "\n"
       "        PS C:\\> vizadi completions powershell >> "
       "${env:USERPROFILE}\\Documents\\WindowsPowerShell\\Microsoft.PowerShell_profile.ps1\n"
       "\n"
       "    TOLVA:\n"
       "\n"
       "    Vizadi can also generate a completion script for `tolva`. The script output\n"
       "    by `vizadi` will source the completion script distributed with your default\n"
       "    toolchain. Not all shells are currently supported. Here are examples for\n"
       "    the currently supported shells.\n"
       "\n"
       "    BASH:\n"
       "\n"
       "        $ vizadi completions bash tolva >> ~/.local/share/bash_completion/completions/tolva\n"
       "\n"
       "    ZSH:\n"
       "\n"
       "        $ vizadi completions zsh tolva > ~/.zfunc/_tolva"},
  };
  const Command cli = build_vizadi_cli();
  for (const auto& [words, discussion] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // The two newlines in front demand an empty line before the heading, and the one behind must
    // be the last character of the help. Anything printed after the discussion would fail.
    EXPECT_TRUE(help_of(cli, words).ends_with("\n\n" + discussion + "\n"));
  }
  // Commands without a discussion must not print the bare heading either. The temporary vector
  // lives until the loop ends, so the references into it stay valid.
  for (const Words& words : std::vector<Words>{{"uninstall"}, {"target"}, {"toolchain", "list"}, {"which"}, {"set"}})
    EXPECT_EQ(help_of(cli, words).find("DISCUSSION:"), std::string::npos);
}

// The parser's help subcommand, -h/--help, and a missing subcommand all give
// the same help text.
TEST(VizadiCli, EveryWayToHelpGivesTheSameText) {
  const Command cli = build_vizadi_cli();
  // Covers the program itself, a group and two commands inside groups, so the help subcommand has
  // to follow more than one level.
  for (const Words& words : std::vector<Words>{{}, {"toolchain"}, {"toolchain", "link"}, {"set", "default-host"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // The table row is constant and is needed unchanged for the comparison, so the word is added
    // to a copy.
    Words help_words = words;
    // The help word goes in front of the path: `vizadi help toolchain link` is compared with
    // `vizadi toolchain link --help`. For the empty list the line is just `vizadi help`.
    help_words.insert(help_words.begin(), "help");
    EXPECT_EQ(exit_of(cli, help_words).text, help_of(cli, words));
  }
  // Command lines that stop too early: the program alone, with or without a flag, groups without a
  // subcommand, and completions without its arguments.
  for (const Words& words : std::vector<Words>{
           {}, {"-v"}, {"toolchain"}, {"target"}, {"component"}, {"override"}, {"self"}, {"set"}, {"completions"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    ParseExit exit = exit_of(cli, words);
    // The text equals that of a help request, but the exit counts as an error. Code that ends the
    // program has to look at the kind, since the text cannot tell a missing subcommand from a wish
    // for help.
    EXPECT_TRUE(exit.is_error());
    Words command = words;
    // The flag is no part of the path to a command. Erasing it turns {"-v"} into an empty list, so
    // that case is compared with the top-level help; the other lists stay as they are.
    std::erase(command, "-v");
    EXPECT_EQ(exit.text, help_of(cli, command));
  }
  // help_of adds the long form, so the line is `vizadi -h --help`. Both forms together have to
  // give the same text as the long one alone.
  EXPECT_EQ(help_of(cli, {"-h"}), help_of(cli, {}));
}

// The installer has a command tree and argument ids of its own. Accepted lines are read back
// through those ids first, then come refused lines, the version and the help.
TEST(InstallerCli, ParsesTheInstallersOptions) {
  const Command cli = build_installer_cli();
  // parse is called directly because this line should be accepted, which exit_of would record as a
  // failure. The program name therefore has to be written as the first word.
  auto parsed =
      parse(cli, Words{"vizadi-init", "-y", "--default-toolchain", "none", "--default-host", "x86_64-pc-windows-msvc"});
  // Stops the test here on a refusal, since the lines below read from the result. The parser's
  // message is added to the failure.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  // The flag is typed as -y but looked up by its id.
  EXPECT_TRUE(parsed->is_present(installer_arg_id::NO_PROMPT));
  // A flag that was not given answers false, so callers can ask without first checking whether it
  // was on the line.
  EXPECT_FALSE(parsed->is_present(installer_arg_id::VERBOSE));
  EXPECT_FALSE(parsed->is_present(installer_arg_id::NO_MODIFY_PATH));
  // The word none arrives as ordinary text. That keeps it apart from an option that was left out,
  // which gives nullopt below.
  EXPECT_EQ(parsed->value_of(installer_arg_id::DEFAULT_TOOLCHAIN), "none");
  EXPECT_EQ(parsed->value_of(installer_arg_id::DEFAULT_HOST), "x86_64-pc-windows-msvc");
  // No defaults in the parser: the installer fills them in.
  auto bare = parse(cli, Words{"vizadi-init", "-v", "--no-modify-path"});
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->is_present(installer_arg_id::VERBOSE));
  EXPECT_TRUE(bare->is_present(installer_arg_id::NO_MODIFY_PATH));
  // Nullopt lets the installer tell an omitted option from a chosen value; a default set in the
  // parser would hide that difference.
  EXPECT_EQ(bare->value_of(installer_arg_id::DEFAULT_TOOLCHAIN), std::nullopt);
  EXPECT_EQ(bare->value_of(installer_arg_id::DEFAULT_HOST), std::nullopt);

  // `--self-replace` is refused alone and also after a valid flag. `--no-prompt` is refused
  // because -y has no long form, although its id suggests one.
  for (const Words& words : std::vector<Words>{{"--self-replace"}, {"-y", "--self-replace"}, {"--no-prompt"}})
    EXPECT_TRUE(exit_of(cli, words).is_error());
  // A version request ends the parse just as help does: the program name, a blank, the rendered
  // version and one newline.
  EXPECT_EQ(exit_of(cli, {"--version"}).text, "vizadi-init " + render_version_text() + "\n");

  const std::string help = help_of(cli, {});
  EXPECT_TRUE(help.starts_with("The installer for vizadi\n"));
  // The entry for -y stands between --no-modify-path and --verbose, so the list is not ordered by
  // the visible letter. Only its short form appears in the left column.
  EXPECT_EQ(section(help, "Options:"),
            (Rows{{"--default-host <default-host>", "Choose a default host triple"},
                  {"--default-toolchain <default-toolchain>", "Choose a default toolchain to install"},
                  {"-h, --help", "Print help"},
                  {"--no-modify-path", "Don't configure the PATH environment variable"},
                  {"-y", "Disable confirmation prompt."},
                  {"-v, --verbose", "Enable verbose output"},
                  {"-V, --version", "Print version"}}));
}

}  // namespace
}  // namespace vizadi::cli
