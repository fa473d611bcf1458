#pragma once
// The declarative command-line parser: one table of commands and arguments
// drives parsing, help, version output and the completion scripts.
//
// A definition is plain data built with designated initializers. Parsing
// returns the matches, or the text that ends the run (help, version, usage
// error) together with its stream and exit status; only the front end
// prints and exits.
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vizadi::cli {

enum class ArgKind {
  Flag,        // present or absent
  Option,      // its long and/or short form, then exactly one value
  Positional,  // taken by position, numbered in definition order
};

// The value an argument takes when it is not given and the argument `other`
// has the value `equals`.
struct ConditionalDefault {
  std::string other{};
  std::string equals{};
  std::string value{};
};

struct Arg {
  // The name handlers read the argument by, and its placeholder in help.
  std::string id{};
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
  std::vector<std::string> members{};
};

struct CommandSettings {
  // Without a subcommand, the command's help is the usage error.
  bool subcommand_required_else_help = false;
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
  bool defines(std::string_view id) const { return find(id) != nullptr; }
  // The argument was given on the command line (defaults do not count).
  bool is_present(std::string_view id) const;
  // The value of an option or single positional: given, or its default.
  std::optional<std::string> value_of(std::string_view id) const;
  // The words of a multiple positional, in command-line order.
  const std::vector<std::string>& values_of(std::string_view id) const;
  // The subcommand given, by its defined name (never an alias).
  const SubcommandMatches* subcommand() const { return subcommand_.get(); }

 private:
  friend class MatchesBuilder;
  // One per argument of the command, in definition order.
  struct Entry {
    std::string id;
    ArgKind kind;
    bool multiple;
    std::size_t occurrences = 0;
    std::vector<std::string> values;
  };
  const Entry* find(std::string_view id) const;
  const Entry& entry(std::string_view id) const;

  std::vector<Entry> entries_;
  std::unique_ptr<SubcommandMatches> subcommand_;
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
// command that requires a subcommand (or any argument) and gets none has
// its help as the usage error.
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
