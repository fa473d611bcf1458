/*
 * Turns the words of a command line into matches, or into an exit that carries the help, version
 * or error text to print. The parser keeps one cursor over the words; each command consumes words
 * until it meets a subcommand, which a recursive call parses from the same cursor. A builder
 * collects occurrences and values as they come, and a last step checks what is missing and fills
 * in conditional defaults. Help texts are rendered from the same command definitions, through the
 * listing functions at the end.
 */
#include "src/cli/command_line/cli_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/panic.h"
#include "src/errors.h"
#include "src/utils/unicode.h"

namespace vizadi::cli {

// Defined out of line because the subcommand's matches, which contain a Matches in turn, are owned
// through a pointer: destroying or moving them needs that type complete.
Matches::Matches() = default;
Matches::~Matches() = default;
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;

const Matches::Entry* Matches::find(ArgId id) const {
  for (const auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

// For ids that the command must define. Asking for another one is a mistake in the program, not in
// the user's input, hence the panic; find() returns null instead.
const Matches::Entry& Matches::entry(ArgId id) const {
  if (const Entry* e = find(id)) return *e;
  base::panic(fmt::format("the command defines no argument '{}'", id.text()));
}

// Counts what the user typed. A conditional default sets a value but no occurrence, so this can be
// false while value_of returns a value.
bool Matches::is_present(ArgId id) const { return entry(id).occurrences > 0; }

// Returns nothing when the argument was neither given nor defaulted; flags and arguments with a
// list of values panic even then.
std::optional<std::string> Matches::value_of(ArgId id) const {
  const auto& e = entry(id);
  if (e.kind == ArgKind::Flag || e.multiple) base::panic(fmt::format("argument '{}' has no single value", id.text()));
  if (e.values.empty()) return std::nullopt;
  return e.values.front();
}

const std::vector<std::string>& Matches::values_of(ArgId id) const {
  const auto& e = entry(id);
  if (!e.multiple) base::panic(fmt::format("argument '{}' takes no list of values", id.text()));
  return e.values;
}

// For "tool toolchain list" called on the root's matches, this gives those of "list"; without a
// subcommand, the object itself.
const Matches& Matches::innermost() const {
  const Matches* at = this;
  while (at->subcommand_) at = &at->subcommand_->matches;
  return *at;
}

// Fills the matches of one command while it is parsed.
class MatchesBuilder {
 public:
  using Entry = Matches::Entry;

  // One entry per argument, in the order of command.args: entry() depends on the two lists having
  // equal positions.
  explicit MatchesBuilder(const Command& command) : command_(command) {
    for (const auto& arg : command.args) matches_.entries_.push_back({arg.id, arg.kind, arg.multiple, 0, {}});
    matches_.action_ = command.runs.action();
  }

  // Finds the entry by the argument's position, so `arg` must be an element of this command's own
  // args. A copy, or a built-in such as builtin_help(), would yield a meaningless index.
  Entry& entry(const Arg& arg) { return matches_.entries_[static_cast<std::size_t>(&arg - command_.args.data())]; }
  const Entry* find(ArgId id) const { return matches_.find(id); }
  bool anything_given() const {
    return matches_.subcommand_ != nullptr ||
           std::ranges::any_of(matches_.entries_, [](const Entry& e) { return e.occurrences > 0; });
  }
  bool has_subcommand() const { return matches_.subcommand_ != nullptr; }
  void set_subcommand(std::string name, Matches nested) {
    matches_.subcommand_ = std::make_unique<SubcommandMatches>(std::move(name), std::move(nested));
  }
  Matches take() && { return std::move(matches_); }

 private:
  const Command& command_;
  Matches matches_;
};

namespace {

// The built-in options are not in any command's args and so have no entry in the matches; the
// parser answers them on the spot.
const Arg& builtin_help() {
  static const Arg arg{.id = ArgId("help"), .short_name = 'h', .long_name = "help", .help = "Print help"};
  return arg;
}

const Arg& builtin_version() {
  static const Arg arg{.id = ArgId("version"), .short_name = 'V', .long_name = "version", .help = "Print version"};
  return arg;
}

// How an argument stands in help, usage and messages.
std::string placeholder(const Arg& arg) {
  const char* dots = arg.multiple ? "..." : "";
  return arg.required ? fmt::format("<{}>{}", arg.id.text(), dots) : fmt::format("[{}]{}", arg.id.text(), dots);
}

// An option with the id "path" and the long name "path" is shown as "--path <path>"; the short
// form appears only when there is no long name.
std::string shown(const Arg& arg) {
  if (arg.kind == ArgKind::Positional) return placeholder(arg);
  std::string form = arg.long_name.empty() ? fmt::format("-{}", arg.short_name) : "--" + arg.long_name;
  if (arg.kind == ArgKind::Option) form += fmt::format(" <{}>", arg.id.text());
  return form;
}

// The left column of an option's help line: "-v, --verbose", "    --path".
std::string option_forms(const Arg& arg) {
  // A missing short name is replaced by four blanks, the width of "-v, ", so that long names line
  // up.
  std::string forms = arg.short_name != 0 ? fmt::format("-{}", arg.short_name) : "  ";
  if (!arg.long_name.empty()) forms += fmt::format("{}--{}", arg.short_name != 0 ? ", " : "  ", arg.long_name);
  if (arg.kind == ArgKind::Option) forms += fmt::format(" <{}>", arg.id.text());
  return forms;
}

std::string with_possible_values(const std::string& help, const Arg& arg) {
  if (arg.possible_values.empty()) return help;
  std::string values = fmt::format("[possible values: {}]", fmt::join(arg.possible_values, ", "));
  return help.empty() ? values : help + " " + values;
}

using Row = std::pair<std::string, std::string>;

// An empty section leaves no title behind. Rows without a right column are printed unpadded, which
// avoids trailing blanks.
void append_section(std::string& out, std::string_view title, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  fmt::format_to(std::back_inserter(out), "\n{}\n", title);
  for (const auto& [left, right] : rows) {
    if (right.empty())
      fmt::format_to(std::back_inserter(out), "  {}\n", left);
    else
      fmt::format_to(std::back_inserter(out), "  {:<{}}  {}\n", left, width, right);
  }
}

// One command as the parser meets it: its path of names from the root, and
// whether it takes -V/--version.
struct Level {
  // Borrowed: the command must outlive the level.
  const Command& command;
  std::string path;
  bool version_flag;
};

std::string usage(const Level& level) {
  std::string out = level.path + " [OPTIONS]";
  for (const Arg* arg : positionals_of(level.command)) out += " " + placeholder(*arg);
  if (!level.command.subcommands.empty()) out += level.command.runs.needs_subcommand() ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string render_help(const Level& level) {
  const Command& command = level.command;
  std::string out;
  if (!command.about.empty()) out += command.about + "\n\n";
  out += "Usage: " + usage(level) + "\n";

  std::vector<Row> rows;
  for (const Command* sub : listed_subcommands(command)) rows.emplace_back(sub->name, sub->about);
  append_section(out, "Commands:", rows);
  rows.clear();
  for (const Arg* arg : positionals_of(command))
    rows.emplace_back(placeholder(*arg), with_possible_values(arg->help, *arg));
  append_section(out, "Arguments:", rows);
  rows.clear();
  for (const Arg* arg : listed_options(command, level.version_flag))
    rows.emplace_back(option_forms(*arg), with_possible_values(arg->help, *arg));
  append_section(out, "Options:", rows);

  if (!command.after_help.empty()) out += "\n" + command.after_help + "\n";
  return out;
}

// A lone "-" is an ordinary word, while "-5" counts as a flag.
bool looks_like_flag(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

class Parser {
 public:
  Parser(const Command& root, std::span<const std::string> words) : root_(root), words_(words) {}

  ParseResult run() {
    Level root{root_, root_.name, !root_.version.empty()};
    // Checked for all words before parsing begins, so that later messages can quote any word; even
    // words after "--" must pass.
    for (const auto& word : words_)
      if (!utils::is_valid_utf8(word))
        return std::unexpected(error(root, "invalid UTF-8 was detected in one or more arguments"));
    return command(root);
  }

 private:
  ParseResult command(const Level& level);
  std::optional<ParseExit> long_word(const Level& level, MatchesBuilder& matches, std::string_view body);
  std::optional<ParseExit> short_word(const Level& level, MatchesBuilder& matches, std::string_view word);
  std::optional<ParseExit> take(const Level& level, MatchesBuilder& matches, const Arg& arg,
                                std::optional<std::string_view> inline_value);
  std::optional<ParseExit> add_value(const Level& level, MatchesBuilder& matches, const Arg& arg,
                                     std::string_view value);
  ParseResult finish(const Level& level, MatchesBuilder matches);
  ParseExit help_subcommand_exit(const Level& level);

  ParseExit help(const Level& level) const { return {ParseExit::Kind::Help, render_help(level)}; }
  // Names the root command and its version, also when asked for below a subcommand.
  ParseExit version() const { return {ParseExit::Kind::Version, fmt::format("{} {}\n", root_.name, root_.version)}; }
  ParseExit error(const Level& level, std::string_view message) const {
    return {ParseExit::Kind::UsageError,
            fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '{} --help'.\n", message, usage(level),
                        level.path)};
  }

  const Command& root_;
  std::span<const std::string> words_;
  // The next word to read, shared by the nested calls of command(): a subcommand goes on where its
  // parent stopped.
  std::size_t next_ = 0;
};

// Parses one command's words. The order of the tests matters: trailing values come before
// everything, then the separator and flags, then subcommand names, and what is left is a
// positional value.
ParseResult Parser::command(const Level& level) {
  const Command& command = level.command;
  MatchesBuilder matches(command);
  const auto positionals = positionals_of(command);
  std::size_t next_positional = 0;
  bool after_separator = false;
  bool trailing = false;
  while (next_ < words_.size()) {
    const std::string& word = words_[next_++];
    std::optional<ParseExit> stop;
    // From here on even "--" and words like flags are values of the last positional.
    if (trailing) {
      stop = add_value(level, matches, *positionals.back(), word);
    } else if (!after_separator && word == "--") {
      after_separator = true;
    } else if (!after_separator && word.starts_with("--")) {
      stop = long_word(level, matches, std::string_view(word).substr(2));
    } else if (!after_separator && looks_like_flag(word)) {
      // After "--" a word that equals a subcommand's name is a plain value.
      stop = short_word(level, matches, word);
    } else if (const Command* sub = after_separator ? nullptr : find_subcommand(command, word)) {
      // Compared by address: a command that defines its own "help" is found first and is parsed
      // like any other.
      if (sub == &help_subcommand()) return std::unexpected(help_subcommand_exit(level));
      auto nested =
          this->command({*sub, level.path + " " + sub->name, subcommands_have_version_flag(command, root_.version)});
      if (!nested) return nested;
      matches.set_subcommand(sub->name, std::move(*nested));
      break;  // the subcommand has taken every remaining word
    } else if (!after_separator && !command.subcommands.empty() && positionals.empty()) {
      // Only for commands without positionals; otherwise an unknown word is taken as a positional
      // value, or reported as unexpected once those are used up.
      stop = error(level, fmt::format("unrecognized subcommand '{}'", word));
    } else if (next_positional == positionals.size()) {
      stop = error(level, fmt::format("unexpected argument '{}' found", word));
    } else {
      const Arg& arg = *positionals[next_positional];
      stop = add_value(level, matches, arg, word);
      // A positional with several values stays current and takes each later positional word.
      if (!arg.multiple) ++next_positional;
      // With trailing values and the positionals <toolchain> and <command>..., the words "stable
      // cargo --version" set this at "cargo", so "--version" becomes a value instead of printing
      // the version.
      trailing = command.settings.trailing_values && &arg == positionals.back();
    }
    if (stop) return std::unexpected(std::move(*stop));
  }
  return finish(level, std::move(matches));
}

std::optional<ParseExit> Parser::long_word(const Level& level, MatchesBuilder& matches, std::string_view body) {
  // Without "=" the name is the whole body. "--path=" has an inline value that is empty, which
  // differs from having none: the next word is not consumed.
  auto eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  std::optional<std::string_view> inline_value;
  if (eq != std::string_view::npos) inline_value = body.substr(eq + 1);
  // The command's own arguments come before the built-ins, so a command may define its own --help
  // or --version.
  for (const Arg& arg : level.command.args)
    if (arg.kind != ArgKind::Positional && arg.long_name == name) return take(level, matches, arg, inline_value);
  // "--help=x" is not help; it ends in the error below.
  if (!inline_value && name == "help") return help(level);
  if (!inline_value && name == "version" && level.version_flag) return version();
  return error(level, fmt::format("unexpected argument '--{}' found", name));
}

std::optional<ParseExit> Parser::short_word(const Level& level, MatchesBuilder& matches, std::string_view word) {
  // Walks a cluster letter by letter: with a flag v and an option t, "-vtnightly" counts v and
  // then gives t the value "nightly".
  for (std::size_t i = 1; i < word.size(); ++i) {
    char c = word[i];
    const Arg* found = nullptr;
    for (const Arg& arg : level.command.args)
      if (arg.kind != ArgKind::Positional && arg.short_name == c) found = &arg;
    if (found == nullptr) {
      if (c == 'h') return help(level);
      if (c == 'V' && level.version_flag) return version();
      // A letter beyond ASCII is several bytes: show the whole word.
      std::string_view shown_word = static_cast<unsigned char>(c) < 0x80 ? word.substr(i, 1) : word.substr(1);
      return error(level, fmt::format("unexpected argument '-{}' found", shown_word));
    }
    if (found->kind == ArgKind::Option) {
      // The rest of the word, if any, is the value: -tnightly or -t=nightly.
      std::optional<std::string_view> inline_value;
      if (i + 1 < word.size()) {
        inline_value = word.substr(i + 1);
        // Only one "=" is dropped: "-t==x" gives "=x".
        if (inline_value->starts_with('=')) inline_value->remove_prefix(1);
      }
      return take(level, matches, *found, inline_value);
    }
    if (auto stop = take(level, matches, *found, std::nullopt)) return stop;
  }
  return std::nullopt;
}

std::optional<ParseExit> Parser::take(const Level& level, MatchesBuilder& matches, const Arg& arg,
                                      std::optional<std::string_view> inline_value) {
  // An option or flag may be given once, even one marked multiple. Positionals do not come through
  // here, so their values can repeat.
  if (matches.entry(arg).occurrences > 0)
    return error(level, fmt::format("the argument '{}' cannot be used multiple times", shown(arg)));
  // Members of a group exclude each other. The argument itself has no occurrence yet, as just
  // tested, so a member with one is a different argument.
  if (const auto& group = level.command.group; group && std::ranges::count(group->members, arg.id) > 0) {
    for (const auto& member : group->members) {
      const auto* other = matches.find(member);
      if (other != nullptr && other->occurrences > 0) {
        // The search succeeds because the entry found above was made from an argument in this same
        // list.
        const auto& other_arg = *std::ranges::find(level.command.args, member, &Arg::id);
        return error(level, fmt::format("the argument '{}' cannot be used with '{}'", shown(arg), shown(other_arg)));
      }
    }
  }
  if (arg.kind == ArgKind::Flag) {
    if (inline_value)
      return error(
          level, fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value, shown(arg)));
    ++matches.entry(arg).occurrences;
    return std::nullopt;
  }
  if (!inline_value) {
    // The end is tested first, as the index would otherwise run past the words. A value that
    // starts with "-" has to be given inline, as in "--path=-x".
    if (next_ == words_.size() || looks_like_flag(words_[next_]))
      return error(level, fmt::format("a value is required for '{}' but none was supplied", shown(arg)));
    inline_value = words_[next_++];
  }
  return add_value(level, matches, arg, *inline_value);
}

// Checks the value against the allowed ones before recording it. Shared by options and
// positionals; each stored value counts as one occurrence.
std::optional<ParseExit> Parser::add_value(const Level& level, MatchesBuilder& matches, const Arg& arg,
                                           std::string_view value) {
  if (!arg.possible_values.empty() && std::ranges::count(arg.possible_values, value) == 0)
    return error(level, fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value, shown(arg),
                                    fmt::join(arg.possible_values, ", ")));
  auto& entry = matches.entry(arg);
  ++entry.occurrences;
  entry.values.emplace_back(value);
  return std::nullopt;
}

// Runs once the command's words are used up, for a nested command before its parent. The order is:
// help for a command used without what it needs, then missing arguments, then defaults.
ParseResult Parser::finish(const Level& level, MatchesBuilder matches) {
  const Command& command = level.command;
  // The text is the full help, but the kind stays a usage error. Tested before the required
  // arguments, so a bare command shows its help rather than a list of what is missing.
  if ((command.runs.needs_subcommand() && !matches.has_subcommand()) ||
      (command.settings.arg_required_else_help && !matches.anything_given()))
    return std::unexpected(ParseExit{ParseExit::Kind::UsageError, render_help(level)});

  // Collects every missing argument, so that one message names them all.
  std::vector<std::string> missing;
  for (const Arg& arg : command.args)
    if (arg.required && matches.entry(arg).occurrences == 0) missing.push_back("  " + shown(arg));
  if (!missing.empty())
    return std::unexpected(
        error(level, fmt::format("the following required arguments were not provided:\n{}", fmt::join(missing, "\n"))));

  // Runs after the required check, so a default cannot stand in for a required argument. The first
  // rule that matches wins. Rules look at values, not occurrences, so a default set for an earlier
  // argument can trigger the rule of a later one.
  for (const Arg& arg : command.args) {
    auto& entry = matches.entry(arg);
    if (entry.occurrences > 0) continue;
    for (const auto& rule : arg.defaults_if) {
      const auto* other = matches.find(rule.other);
      if (other != nullptr && !other->values.empty() && other->values.front() == rule.equals) {
        entry.values = {rule.value};
        break;
      }
    }
  }
  return std::move(matches).take();
}

// Follows the remaining words as subcommand names without parsing them: "tool help toolchain list"
// prints the help of "tool toolchain list", and "tool help" alone that of "tool". Errors are
// reported under the path of the help command itself.
ParseExit Parser::help_subcommand_exit(const Level& level) {
  const Level own{help_subcommand(), level.path + " help", false};
  const Command* current = &level.command;
  std::string path = level.path;
  bool has_version = level.version_flag;
  while (next_ < words_.size()) {
    const std::string& word = words_[next_++];
    if (word == "-h" || word == "--help") return help(own);
    if (looks_like_flag(word)) return error(own, fmt::format("unexpected argument '{}' found", word));
    const Command* sub = find_subcommand(*current, word);
    if (sub == nullptr) return error(own, fmt::format("unrecognized subcommand '{}'", word));
    // Reached by "tool help help"; no words after it are read.
    if (sub == &help_subcommand()) return help({*sub, path + " help", false});
    // Computed before `current` moves on, since the parent's setting decides for its subcommands.
    has_version = subcommands_have_version_flag(*current, root_.version);
    path += " " + sub->name;
    current = sub;
  }
  return help({*current, path, has_version});
}

}  // namespace

// Drops the program's own name. An empty list is passed on as it is, because subspan(1) of an
// empty span is undefined. Matches keep copies of the values, so the words need to live only
// during the call.
ParseResult parse(const Command& cli, std::span<const std::string> args) {
  return Parser(cli, args.empty() ? args : args.subspan(1)).run();
}

// Does not return. std::exit runs no destructors of the callers' local objects.
void exit_with(const ParseExit& exit) {
  std::FILE* stream = exit.is_error() ? stderr : stdout;
  // A reader that has gone away changes nothing about the status.
  std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
  std::fflush(stream);
  std::exit(exit.exit_status());
}

// The pointers lead into the command's args and to the static built-ins, so the command must
// outlive the list. Built-ins come last in definition order; otherwise they are sorted by id among
// the rest.
std::vector<const Arg*> listed_options(const Command& command, bool version_flag) {
  std::vector<const Arg*> listed;
  for (const Arg& arg : command.args)
    if (arg.kind != ArgKind::Positional) listed.push_back(&arg);
  listed.push_back(&builtin_help());
  if (version_flag) listed.push_back(&builtin_version());
  if (!command.settings.definition_order) std::ranges::stable_sort(listed, {}, &Arg::id);
  return listed;
}

// The built-in help is listed only beside real subcommands, and is sorted by name with them unless
// definition order is asked for.
std::vector<const Command*> listed_subcommands(const Command& command) {
  std::vector<const Command*> listed;
  if (command.subcommands.empty()) return listed;
  for (const Command& sub : command.subcommands)
    if (!sub.settings.hidden) listed.push_back(&sub);
  listed.push_back(&help_subcommand());
  if (!command.settings.definition_order) std::ranges::stable_sort(listed, {}, &Command::name);
  return listed;
}

std::vector<const Arg*> positionals_of(const Command& command) {
  std::vector<const Arg*> found;
  for (const Arg& arg : command.args)
    if (arg.kind == ArgKind::Positional) found.push_back(&arg);
  return found;
}

// Matches whole names and aliases only, hidden subcommands included. The built-in help comes last,
// so a subcommand of that name replaces it.
const Command* find_subcommand(const Command& command, std::string_view word) {
  for (const Command& sub : command.subcommands)
    if (sub.name == word || std::ranges::count(sub.aliases, word) > 0) return &sub;
  if (!command.subcommands.empty() && word == "help") return &help_subcommand();
  return nullptr;
}

// An empty root version switches the flag off for every subcommand.
bool subcommands_have_version_flag(const Command& parent, std::string_view root_version) {
  return !root_version.empty() && !parent.settings.no_subcommand_version;
}

// One static object, because the parser recognizes it by its address.
const Command& help_subcommand() {
  static const Command help{
      .name = "help",
      // Answered by the parser itself: no parse ends here.
      .runs = Runs::caller(),
      .about = "Print this message or the help of the given subcommand(s)",
      .args = {{.id = ArgId("subcommand"),
                .kind = ArgKind::Positional,
                .help = "The subcommand whose help to print",
                .multiple = true}},
  };
  return help;
}

}  // namespace vizadi::cli
