/*
 * Runs whole command lines through the parser and checks what comes back: either matches, nested
 * one level for each subcommand, or an exit with a kind, a text and a status. Several tests use
 * the real vizadi command set, and one builds a small command for option forms which that set
 * lacks. parse_words puts the program name in front, and innermost walks down to the matches of
 * the last subcommand, where that command's own arguments are read. Those matches belong to the
 * parse result, so the result has to outlive their use.
 */
#include "src/cli/command_line/cli_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "src/cli/console/version.h"

namespace vizadi::cli {
namespace {

// The caller gives only the words after the program name. The list is taken by value, so putting
// the name in front leaves the caller's own list as it was: {"update"} is parsed as {"vizadi",
// "update"}.
ParseResult parse_words(const Command& cli, std::vector<std::string> words) {
  words.insert(words.begin(), cli.name);
  return parse(cli, words);
}

// The subcommand names down to the innermost matches, and those matches.
std::pair<std::string, const Matches*> innermost(const Matches& matches) {
  // The path is joined with spaces, as in "show active-toolchain", and stays empty when there is
  // no subcommand. The pointer returned leads into the caller's matches and is good only as long
  // as they are.
  std::string path;
  const Matches* at = &matches;
  while (const auto* sub = at->subcommand()) {
    path += (path.empty() ? "" : " ") + sub->name;
    at = &sub->matches;
  }
  return {path, at};
}

// Runs is the one outcome that yields matches; the other three come back as a ParseExit of the
// kind with the same name.
enum class Expect { Runs, Help, Version, UsageError };

struct Case {
  std::vector<std::string> words;
  Expect expect;
  // Runs: the subcommand path reached; otherwise a part of the text.
  std::string text;
};

TEST(VizadiCommandLine, OutcomesOfCommandLines) {
  // Where a flag stands decides whether it is known: "-v update" runs, but "update -v" fails. In
  // the same way "-V" works on the program and on "set default-host", but is an unexpected
  // argument to "toolchain list". An alias is reported under the defined name, so "toolchain add"
  // reaches "toolchain install". Missing required arguments are listed together: a bare "run"
  // names both the toolchain and the command.
  const std::vector<Case> cases = {
      // Words and flags that no command defines.
      {{"bogus"}, Expect::UsageError, "unrecognized subcommand 'bogus'"},
      {{"update", "--bogus"}, Expect::UsageError, "unexpected argument '--bogus' found"},
      {{"update", "-v"}, Expect::UsageError, "unexpected argument '-v' found"},
      {{"default", "stable", "beta"}, Expect::UsageError, "unexpected argument 'beta' found"},
      {{"show", "bogus"}, Expect::UsageError, "unrecognized subcommand 'bogus'"},
      {{"self", "uninstall", "--no-prompt"}, Expect::UsageError, "unexpected argument '--no-prompt' found"},
      {{"toolchain", "install", "nightly", "--force"}, Expect::UsageError, "unexpected argument '--force'"},
      {{"run", "nightly", "-x"}, Expect::UsageError, "unexpected argument '-x' found"},
      {{"update", "--force=yes"}, Expect::UsageError, "unexpected value 'yes' for '--force'"},
      // Missing and repeated values.
      {{"component", "add", "X", "--target"},
       Expect::UsageError,
       "a value is required for '--target <target>' but none was supplied"},
      {{"update", "--force", "--force"}, Expect::UsageError, "the argument '--force' cannot be used multiple times"},
      {{"target", "list", "--toolchain", "a", "--toolchain", "b"}, Expect::UsageError, "cannot be used multiple times"},
      {{"install"}, Expect::UsageError, "the following required arguments were not provided:\n  <toolchain>..."},
      {{"toolchain", "install"}, Expect::UsageError, "  <toolchain>..."},
      {{"toolchain", "link", "mine"}, Expect::UsageError, "not provided:\n  <path>\n"},
      {{"run"}, Expect::UsageError, "not provided:\n  <toolchain>\n  <command>...\n"},
      {{"run", "nightly"}, Expect::UsageError, "not provided:\n  <command>...\n"},
      {{"which"}, Expect::UsageError, "  <command>"},
      {{"set", "default-host"}, Expect::UsageError, "  <host_triple>"},
      // Possible values and the one group.
      {{"completions", "tcsh"},
       Expect::UsageError,
       "invalid value 'tcsh' for '[shell]'\n  [possible values: zsh, bash, fish, powershell, elvish]"},
      {{"completions", "bash", "make"}, Expect::UsageError, "[possible values: vizadi, tolva]"},
      {{"doc", "--book", "--std"}, Expect::UsageError, "the argument '--std' cannot be used with '--book'"},
      {{"doc", "--std", "--path", "--toolchain", "nightly"}, Expect::Runs, "doc"},
      // Aliases reach their command under its defined name.
      {{"toolchain", "add", "nightly"}, Expect::Runs, "toolchain install"},
      {{"toolchain", "update", "nightly"}, Expect::Runs, "toolchain install"},
      {{"toolchain", "remove", "nightly"}, Expect::Runs, "toolchain uninstall"},
      {{"target", "install", "X"}, Expect::Runs, "target add"},
      {{"target", "uninstall", "X"}, Expect::Runs, "target remove"},
      {{"override", "add", "nightly"}, Expect::Runs, "override set"},
      {{"override", "remove"}, Expect::Runs, "override unset"},
      {{"docs"}, Expect::Runs, "doc"},
      // Hidden commands still run; optional toolchains may be left out.
      {{"install", "nightly"}, Expect::Runs, "install"},
      {{"uninstall", "nightly"}, Expect::Runs, "uninstall"},
      {{"update"}, Expect::Runs, "update"},
      {{"default"}, Expect::Runs, "default"},
      {{"show"}, Expect::Runs, "show"},
      {{"show", "active-toolchain"}, Expect::Runs, "show active-toolchain"},
      {{"component", "list", "--installed", "--toolchain", "nightly"}, Expect::Runs, "component list"},
      {{"override", "unset", "--path=/work", "--nonexistent"}, Expect::Runs, "override unset"},
      {{"-v", "update"}, Expect::Runs, "update"},
      // Help and version.
      {{"--help"}, Expect::Help, "The Velk toolchain installer"},
      {{"help", "toolchain"}, Expect::Help, "Modify or query the installed toolchains"},
      {{"toolchain", "help", "link"}, Expect::Help, "Create a custom toolchain by symlinking to a directory"},
      {{"help", "toolchain", "link"}, Expect::Help, "Usage: vizadi toolchain link [OPTIONS] <toolchain> <path>"},
      {{"help", "bogus"}, Expect::UsageError, "unrecognized subcommand 'bogus'"},
      {{"run", "--help"}, Expect::Help, "Usage: vizadi run [OPTIONS] <toolchain> <command>..."},
      {{"--version"}, Expect::Version, "vizadi "},
      {{"-V"}, Expect::Version, "vizadi "},
      {{"set", "default-host", "-V"}, Expect::Version, "vizadi "},
      {{"update", "--version"}, Expect::UsageError, "unexpected argument '--version' found"},
      {{"toolchain", "list", "-V"}, Expect::UsageError, "unexpected argument '-V' found"},
      // A missing subcommand or argument shows the command's help.
      {{}, Expect::UsageError, "Usage: vizadi [OPTIONS] <COMMAND>"},
      {{"-v"}, Expect::UsageError, "Usage: vizadi [OPTIONS] <COMMAND>"},
      {{"completions"}, Expect::UsageError, "Usage: vizadi completions [OPTIONS] [shell] [command]"},
      // Arguments that are not text.
      {{"toolchain", "install", "nightly\xff"},
       Expect::UsageError,
       "invalid UTF-8 was detected in one or more arguments"},
  };
  const Command cli = build_vizadi_cli();
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += " " + w;
    SCOPED_TRACE("vizadi" + line);
    auto result = parse_words(cli, c.words);
    if (c.expect == Expect::Runs) {
      // ASSERT ends the test here, since the next line may read the matches only if the parse
      // succeeded.
      ASSERT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(innermost(*result).first, c.text);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const ParseExit& exit = result.error();
    EXPECT_EQ(exit.kind, c.expect == Expect::Help      ? ParseExit::Kind::Help
                         : c.expect == Expect::Version ? ParseExit::Kind::Version
                                                       : ParseExit::Kind::UsageError);
    // A wrong command line ends with status 1; a request for help or the version is no failure and
    // ends with 0.
    EXPECT_EQ(exit.exit_status(), c.expect == Expect::UsageError ? 1 : 0);
    EXPECT_NE(exit.text.find(c.text), std::string::npos) << exit.text;
    EXPECT_TRUE(exit.text.ends_with("\n"));
  }
}

TEST(VizadiCommandLine, VersionIsTheProgramNameAndTheVersionText) {
  const Command cli = build_vizadi_cli();
  for (auto words : {std::vector<std::string>{"--version"}, {"set", "default-host", "-V"}}) {
    auto result = parse_words(cli, words);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "vizadi " + render_version_text() + "\n");
  }
}

TEST(VizadiCommandLine, ValuesReadByHandlers) {
  const Command cli = build_vizadi_cli();
  // A failed parse is recorded with ADD_FAILURE because the fatal ASSERT macros return without a
  // value and cannot stand in a lambda that returns one.
  auto run = [&](std::vector<std::string> words) {
    auto result = parse_words(cli, std::move(words));
    if (!result) ADD_FAILURE() << result.error().text;
    return result;
  };
  using Words = std::vector<std::string>;

  auto update = run({"update", "stable", "nightly", "--force"});
  auto [path, m] = innermost(*update);
  EXPECT_EQ(m->values_of(arg_id::TOOLCHAIN), (Words{"stable", "nightly"}));
  EXPECT_TRUE(m->is_present(arg_id::FORCE));
  EXPECT_FALSE(m->is_present(arg_id::NO_SELF_UPDATE));

  // A flag before the subcommand is stored with the outer matches, so "-v" is read from the result
  // itself and not from the innermost matches.
  auto verbose = run({"-v", "update"});
  EXPECT_TRUE(verbose->is_present(arg_id::VERBOSE));
  EXPECT_TRUE(innermost(*verbose).second->values_of(arg_id::TOOLCHAIN).empty());
  EXPECT_FALSE(run({"update"})->is_present(arg_id::VERBOSE));

  // run: everything from the command's first word on is the command's.
  struct RunCase {
    Words words;
    std::string toolchain;
    Words command;
    bool install;
  };
  // The border is the first word of the command. Before it "--install" counts for run, even after
  // the toolchain, but in "nightly tolva --install" it is handed to tolva and install stays false.
  // A "--" in front of the command ends run's own options and is dropped, while a later one is
  // kept: "nightly -- -prog --" gives the command {"-prog", "--"}.
  for (const auto& c : std::vector<RunCase>{
           {{"nightly", "velkc", "--version"}, "nightly", {"velkc", "--version"}, false},
           {{"nightly", "velkc", "-v", "--help", "-V"}, "nightly", {"velkc", "-v", "--help", "-V"}, false},
           {{"--install", "nightly", "tolva", "build"}, "nightly", {"tolva", "build"}, true},
           {{"nightly", "--install", "tolva", "build"}, "nightly", {"tolva", "build"}, true},
           {{"nightly", "tolva", "--install"}, "nightly", {"tolva", "--install"}, false},
           {{"nightly", "prog", "a,b"}, "nightly", {"prog", "a,b"}, false},
           {{"nightly", "--", "-prog", "--"}, "nightly", {"-prog", "--"}, false},
       }) {
    Words words = c.words;
    words.insert(words.begin(), "run");
    auto parsed = run(words);
    auto* r = innermost(*parsed).second;
    EXPECT_EQ(r->value_of(arg_id::TOOLCHAIN), c.toolchain);
    EXPECT_EQ(r->values_of(arg_id::COMMAND), c.command);
    EXPECT_EQ(r->is_present(arg_id::INSTALL), c.install);
  }

  // completions: `command` defaults to vizadi once a shell is given.
  auto completions = run({"completions", "bash"});
  auto* comp = innermost(*completions).second;
  EXPECT_EQ(comp->value_of(arg_id::SHELL), "bash");
  EXPECT_EQ(comp->value_of(arg_id::COMMAND), "vizadi");
  // A default fills in value_of but does not count as present, so a handler can tell it from a
  // value that was typed.
  EXPECT_FALSE(comp->is_present(arg_id::COMMAND));
  auto tolva = run({"completions", "zsh", "tolva"});
  EXPECT_EQ(innermost(*tolva).second->value_of(arg_id::COMMAND), "tolva");
  EXPECT_TRUE(run({"completions", "fish", "tolva"}).has_value());

  auto host = run({"set", "default-host", "x86_64-pc-windows-msvc"});
  EXPECT_EQ(innermost(*host).second->value_of(arg_id::HOST_TRIPLE), "x86_64-pc-windows-msvc");
  auto uninstall = run({"self", "uninstall", "-y"});
  EXPECT_TRUE(innermost(*uninstall).second->is_present(arg_id::NO_PROMPT));
  // Words on both sides of an option belong to the same positional: "--toolchain" takes "nightly",
  // and "a" and "b" remain for the target.
  auto target = run({"target", "add", "a", "--toolchain", "nightly", "b"});
  EXPECT_EQ(innermost(*target).second->values_of(arg_id::TARGET), (Words{"a", "b"}));
  EXPECT_EQ(innermost(*target).second->value_of(arg_id::TOOLCHAIN), "nightly");
  auto doc = run({"doc", "--std"});
  // These ids are made from text on the spot and still find the arguments that the command set
  // defines.
  EXPECT_TRUE(innermost(*doc).second->is_present(ArgId("std")));
  EXPECT_FALSE(innermost(*doc).second->is_present(ArgId("book")));
  EXPECT_EQ(innermost(*doc).second->value_of(arg_id::TOOLCHAIN), std::nullopt);
}

// The reader has to fit the argument's definition, not the number of values typed: update takes a
// list of toolchains, so value_of panics even though just one was given, and run takes a single
// one, so values_of panics there. A flag has no value to read, and an id the command does not
// define panics instead of counting as absent.
TEST(VizadiCommandLine, ReadingAnArgumentTheWrongWayIsAnInvariantFailure) {
  auto parsed = parse_words(build_vizadi_cli(), {"update", "stable"});
  const Matches& update = *innermost(*parsed).second;
  EXPECT_THROW(update.is_present(ArgId("no-such-argument")), base::Panic);
  EXPECT_THROW(update.value_of(arg_id::TOOLCHAIN), base::Panic);
  EXPECT_THROW(update.value_of(arg_id::FORCE), base::Panic);
  auto run = parse_words(build_vizadi_cli(), {"run", "nightly", "prog"});
  EXPECT_THROW(innermost(*run).second->values_of(arg_id::TOOLCHAIN), base::Panic);
}

TEST(ParseExitDeathTest, ExitWritesTheTextAndEndsWithItsStatus) {
  // EXPECT_EXIT runs the call in a child process and matches only its standard error, so the empty
  // pattern for help shows that the help text does not go there. The suite's name ends in
  // DeathTest, which makes gtest run it ahead of the ordinary suites.
  EXPECT_EXIT(exit_with({ParseExit::Kind::UsageError, "error: bad\n"}), ::testing::ExitedWithCode(1), "^error: bad\n$");
  EXPECT_EXIT(exit_with({ParseExit::Kind::Help, "help text\n"}), ::testing::ExitedWithCode(0), "^$");
}

// Forms the main command set does not use: short options with values, and
// an option with possible values.
TEST(CommandLineParser, OptionForms) {
  const ArgId level("level");
  const ArgId quiet("quiet");
  const ArgId file("file");
  const Command cli{
      .name = "prog",
      .runs = Runs::caller(),
      .args = {{.id = level,
                .kind = ArgKind::Option,
                .short_name = 'l',
                .long_name = "level",
                .possible_values = {"low", "high"}},
               {.id = quiet, .kind = ArgKind::Flag, .short_name = 'q'},
               {.id = file, .kind = ArgKind::Positional}},
  };
  struct OptionCase {
    std::vector<std::string> words;
    std::optional<std::string> level;
    std::optional<std::string> file;
    bool quiet;
  };
  // A short option takes its value from the rest of its word or, when nothing is left, from the
  // next word. In "-ql high" q is a flag, so reading goes on to l, which takes "high"; in
  // "-l=high" the "=" is not part of the value. After "--" the word "-q" is a plain value, and a
  // lone "-" is one as well.
  for (const auto& c : std::vector<OptionCase>{
           {{"-l", "low"}, "low", std::nullopt, false},
           {{"-llow"}, "low", std::nullopt, false},
           {{"-l=high"}, "high", std::nullopt, false},
           {{"--level=high", "f"}, "high", "f", false},
           {{"-ql", "high"}, "high", std::nullopt, true},
           {{"--", "-q"}, std::nullopt, "-q", false},
           {{"-"}, std::nullopt, "-", false},
       }) {
    auto result = parse_words(cli, c.words);
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(result->value_of(level), c.level);
    EXPECT_EQ(result->value_of(file), c.file);
    EXPECT_EQ(result->is_present(quiet), c.quiet);
  }
  // An option is not taken as another's value, so "--level -q" reports a missing one. In "-qx"
  // only the unknown letter is named, and a letter of two bytes is named whole, which keeps the
  // message valid UTF-8. Messages use the long name even when "-l" was typed.
  for (const auto& [words, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-lmid"}, "invalid value 'mid' for '--level <level>'\n  [possible values: low, high]"},
           {{"-l"}, "a value is required for '--level <level>'"},
           {{"--level", "-q"}, "a value is required for '--level <level>'"},
           {{"-qx"}, "unexpected argument '-x' found"},
           {{"-\xc3\xa9"}, "unexpected argument '-\xc3\xa9' found"},
           {{"--", "a", "b"}, "unexpected argument 'b' found"},
           {{"-V"}, "unexpected argument '-V' found"},
       }) {
    auto result = parse_words(cli, words);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_error());
    EXPECT_NE(result.error().text.find(message), std::string::npos) << result.error().text;
  }
}

}  // namespace
}  // namespace vizadi::cli
