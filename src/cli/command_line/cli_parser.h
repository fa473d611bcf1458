#pragma once
// The declarative command-line parser: one table of commands and arguments
// drives parsing, help, version output and the completion scripts.
//
// A definition is plain data built with designated initializers. Parsing
// returns the matches, or the text that ends the run (help, version, usage
// error) together with its stream and exit status; only the front end
// prints and exits.
#include <compare>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vizadi::cli {

// The id of an argument: the name handlers read it by, and its placeholder
// in help. It is made only by naming it, so that a command set declares its
// ids as constants beside its definition and both the definition and the
// reads use them: a misspelt id fails the build. The text is not copied.
class ArgId {
 public:
  constexpr explicit ArgId(std::string_view text) : text_(text) {}
  constexpr std::string_view text() const { return text_; }
  friend constexpr bool operator==(ArgId, ArgId) = default;
  friend constexpr auto operator<=>(ArgId, ArgId) = default;

 private:
  std::string_view text_;
};

enum class ArgKind {
  Flag,        // present or absent
  Option,      // its long and/or short form, then exactly one value
  Positional,  // taken by position, numbered in definition order
};

// The value an argument takes when it is not given and the argument `other`
// has the value `equals`.
struct ConditionalDefault {
  ArgId other;
  std::string equals{};
  std::string value{};
};

struct Arg {
  ArgId id;
  ArgKind kind = ArgKind::Flag;
  char short_name = 0;      // 0: none
  std::string long_name{};  // empty: none
  std::string help{};
  bool required = false;
  // A positional that takes one or more words, kept in order.
  bool multiple = false;
  // When not empty, the only values accepted.
  std::vector<std::string> possible_values{};
  std::vector<ConditionalDefault> defaults_if{};
};

// At most one of the members may be given.
struct ArgGroup {
  std::string id{};
  std::vector<ArgId> members{};
};

// What a command does when the command line ends in it, as the program that
// defines the commands declares it; the parser only hands it back.
struct Action;

// What a command runs. Every command says: there is no default, so that a
// command line can only end in a command that names what it runs.
class Runs {
 public:
  // The command line may end here; its matches carry the action, which
  // outlives them.
  constexpr Runs(const Action& action) : action_(&action) {}
  Runs(const Action&&) = delete;
  // A subcommand must follow: without one, the command's help is the usage
  // error.
  static constexpr Runs subcommand() { return Runs(nullptr, true); }
  // The command line may end here, and the caller of parse acts on the
  // matches itself (a command line of one command).
  static constexpr Runs caller() { return Runs(nullptr, false); }

  constexpr bool needs_subcommand() const { return needs_subcommand_; }
  constexpr const Action* action() const { return action_; }

 private:
  constexpr Runs(const Action* action, bool needs_subcommand) : action_(action), needs_subcommand_(needs_subcommand) {}

  const Action* action_;
  bool needs_subcommand_ = false;
};

struct CommandSettings {
  // Without any argument, the command's help is the usage error.
  bool arg_required_else_help = false;
  // The direct subcommands get no -V/--version.
  bool no_subcommand_version = false;
  // Help lists flags, options and subcommands as defined, not by name.
  bool definition_order = false;
  // Accepted, but not listed in the parent's help.
  bool hidden = false;
  // Once the last positional has taken its first word, every remaining
  // word goes to it unparsed.
  bool trailing_values = false;
};

struct Command {
  std::string name{};
  Runs runs;
  std::vector<std::string> aliases{};  // accepted, never shown
  std::string about{};
  std::string after_help{};
  // The root's version text, printed after the name by -V/--version.
  std::string version{};
  CommandSettings settings{};
  std::vector<Arg> args{};
  std::optional<ArgGroup> group{};
  std::vector<Command> subcommands{};
};

struct SubcommandMatches;

// What the command line gave one command, read by argument id. Reading an
// id that the command does not define, or reading it in the wrong way, is
// an internal invariant failure.
class Matches {
 public:
  Matches();
  ~Matches();
  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;

  // The command defines the argument: for a handler shared by commands
  // whose arguments differ.
  bool defines(ArgId id) const { return find(id) != nullptr; }
  // The argument was given on the command line (defaults do not count).
  bool is_present(ArgId id) const;
  // The value of an option or single positional: given, or its default.
  std::optional<std::string> value_of(ArgId id) const;
  // The words of a multiple positional, in command-line order.
  const std::vector<std::string>& values_of(ArgId id) const;
  // The subcommand given, by its defined name (never an alias).
  const SubcommandMatches* subcommand() const { return subcommand_.get(); }
  // The matches of the command that the command line ends in: these, or
  // those of the innermost subcommand given.
  const Matches& innermost() const;
  // The action of the command these matches are of; none when its caller
  // acts on them itself.
  const Action* action() const { return action_; }

 private:
  friend class MatchesBuilder;
  // One per argument of the command, in definition order.
  struct Entry {
    ArgId id;
    ArgKind kind;
    bool multiple;
    std::size_t occurrences = 0;
    std::vector<std::string> values;
  };
  const Entry* find(ArgId id) const;
  const Entry& entry(ArgId id) const;

  std::vector<Entry> entries_;
  std::unique_ptr<SubcommandMatches> subcommand_;
  const Action* action_ = nullptr;
};

struct SubcommandMatches {
  std::string name;
  Matches matches;
};

// A parse that ends the run.
struct ParseExit {
  enum class Kind { Help, Version, UsageError };
  Kind kind;
  // The whole output, ending with a line feed.
  std::string text;

  bool is_error() const { return kind == Kind::UsageError; }
  // Usage errors go to stderr with status 1; help and version to stdout with 0.
  int exit_status() const { return is_error() ? 1 : 0; }
};

using ParseResult = std::expected<Matches, ParseExit>;

// Parses a process's arguments; args[0] is the program and is skipped. A
// command that needs a subcommand (or requires any argument) and gets none
// has its help as the usage error.
ParseResult parse(const Command& cli, std::span<const std::string> args);

// Writes the text to its stream and ends the process with its status.
[[noreturn]] void exit_with(const ParseExit& exit);

// What the parser adds on its own, as the help and the completion scripts
// show it.

// The flags and options of a command in display order, with -h/--help and,
// when `version_flag`, -V/--version.
std::vector<const Arg*> listed_options(const Command& command, bool version_flag);
// The visible subcommands in display order, with the parser's `help` last
// or in its place by name. Empty for a command without subcommands.
std::vector<const Command*> listed_subcommands(const Command& command);
// The positionals in position order.
std::vector<const Arg*> positionals_of(const Command& command);
// The subcommand that a word selects: a defined name or alias, then the
// parser's `help`; none when the command has no such subcommand.
const Command* find_subcommand(const Command& command, std::string_view word);
// Whether the direct subcommands of `parent` take -V/--version, in a tree
// whose root has the version text `root_version`.
bool subcommands_have_version_flag(const Command& parent, std::string_view root_version);
// The parser's `help` subcommand.
const Command& help_subcommand();

}  // namespace vizadi::cli
