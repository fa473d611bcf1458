/*
 * Turns a command definition into the source of a completion script for bash, zsh, fish,
 * PowerShell or Elvish. completion_script flattens the command tree into a Tree of nodes and word
 * transitions, and one writer per shell prints that Tree as tables plus a loop over the typed
 * words. The loop runs later, in the user's shell. Keys tie the tables to the loop: "app__run"
 * names a node, "app__run,--output" a word met at that node. The Tree borrows arguments, commands
 * and value lists by pointer, so the definition must outlive it.
 */
#include "src/cli/command_line/completions.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "base/panic.h"

namespace vizadi::cli {

namespace {

// Every script follows one state machine over the words before the cursor:
// a subcommand's name or alias moves to that subcommand's node, an option
// that takes a value skips the next word, and any other word that does not
// begin with "-" counts as a positional. Once a node with trailing values
// has as many positionals as it defines, every further word is one of them.
// Then the word under the cursor is completed: an option's value, nothing
// of ours in trailing values, a flag when it begins with "-", else a
// subcommand or a possible value of the positional at that place.

// Positionals with possible values: at `index`, or from there on.
struct PositionValues {
  // Counts from zero and is compared with the number of positionals already typed, so 0 is the
  // first positional still to be entered.
  std::size_t index;
  // Set for a positional that takes several words: with index 1 the values are offered for the
  // second positional and every one after it.
  bool or_later;
  const std::vector<std::string>* values;
};

// One state of the machine: a command reached by its path of subcommands, with what can be offered
// there.
struct Node {
  // The path of defined names joined by "__", as in "app__remote__add". It reaches the scripts as
  // a quoted string, so a "-" in a subcommand's name may stay.
  std::string key;
  std::vector<const Arg*> options;
  std::vector<const Command*> subcommands;
  // In ascending index order, since walk numbers the positionals as it goes; the if/elif chains of
  // the scripts test them in this order.
  std::vector<PositionValues> positions;
  // The positional count from which words are no longer interpreted; unset for a node without
  // trailing values.
  std::optional<std::size_t> trailing_at;
};

// One move between nodes. The words are a subcommand's defined name followed by its aliases, all
// leading to the same node.
struct Transition {
  std::string from;
  std::vector<std::string> words;
  std::string to;
};

struct Tree {
  std::vector<Node> nodes;
  std::vector<Transition> transitions;
};

// Adds the command's node, then recurses into its subcommands. For a root "app" with a subcommand
// "remove" aliased "rm", it adds the nodes "app", "app__remove" and "app__help", and the
// transitions "app" by "remove" or "rm" to "app__remove" and "app" by "help" to "app__help".
void walk(Tree& tree, const Command& command, const std::string& key, bool version_flag,
          std::string_view root_version) {
  Node node{.key = key,
            .options = listed_options(command, version_flag),
            .subcommands = listed_subcommands(command),
            .positions = {},
            .trailing_at = std::nullopt};
  const auto positionals = positionals_of(command);
  // A positional without possible values gets no entry, yet it still uses up its index, so the
  // entries after it keep their true position.
  for (std::size_t i = 0; i < positionals.size(); ++i)
    if (!positionals[i]->possible_values.empty())
      node.positions.push_back({i, positionals[i]->multiple, &positionals[i]->possible_values});
  // With two positionals the limit is 2: once the second has its first word the count is 2, and
  // from then on every word belongs to it.
  if (command.settings.trailing_values && !positionals.empty()) node.trailing_at = positionals.size();
  // Added before the recursion, so that the root is the first node; every writer takes its
  // starting state from nodes.front().
  tree.nodes.push_back(std::move(node));
  // A command without subcommands gets no help node either.
  if (command.subcommands.empty()) return;

  // The same answer holds for all direct subcommands, so it is computed once, outside the loop.
  const bool nested_version = subcommands_have_version_flag(command, root_version);
  for (const Command& sub : command.subcommands) {
    std::vector<std::string> words{sub.name};
    words.insert(words.end(), sub.aliases.begin(), sub.aliases.end());
    std::string child = key + "__" + sub.name;
    tree.transitions.push_back({key, std::move(words), child});
    walk(tree, sub, child, nested_version, root_version);
  }
  // The parser's help takes the names of this command's subcommands.
  const Command& help = help_subcommand();
  // No transition is added out of this node, so the words after "help" count as positionals and
  // the same names stay on offer.
  Node help_node{.key = key + "__help",
                 .options = listed_options(help, false),
                 .subcommands = {},
                 .positions = {},
                 .trailing_at = std::nullopt};
  // Leaves out the parser's own help, recognized by its address, so "help" is not offered as an
  // argument of itself.
  for (const Command* sub : listed_subcommands(command))
    if (sub != &help) help_node.subcommands.push_back(sub);
  tree.transitions.push_back({key, {"help"}, help_node.key});
  tree.nodes.push_back(std::move(help_node));
}

// A name fit for a shell function: letters, digits and "_".
std::string identifier(std::string_view name) {
  // Works byte by byte on plain ASCII ranges: "my-app" becomes "my_app", and a character of two
  // UTF-8 bytes becomes two underscores. Different names can give the same result.
  std::string out(name);
  for (char& c : out)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  return out;
}

// The root takes -V/--version exactly when it has a version text; the same text is passed down to
// decide the flag for the nested commands.
Tree flatten(std::string_view program, const Command& command) {
  Tree tree;
  walk(tree, command, identifier(program), !command.version.empty(), command.version);
  return tree;
}

// "-c" and "--long", as the argument has them.
std::vector<std::string> forms(const Arg& arg) {
  // The short form comes first. An argument with neither form gives an empty list, and so adds
  // nothing to any table built from it.
  std::vector<std::string> out;
  if (arg.short_name != 0) out.push_back(fmt::format("-{}", arg.short_name));
  if (!arg.long_name.empty()) out.push_back("--" + arg.long_name);
  return out;
}

// A word to offer, with its description where it has one.
struct Candidate {
  std::string word;
  std::string description;
};

// Each form becomes a candidate of its own, so "-o" and "--output" both appear, with the same
// description.
std::vector<Candidate> flag_candidates(const Node& node) {
  std::vector<Candidate> out;
  for (const Arg* arg : node.options)
    for (auto& form : forms(*arg)) out.push_back({std::move(form), arg->help});
  return out;
}

// Offers defined names and leaves aliases out; an alias that is typed is still followed through
// the transitions.
std::vector<Candidate> subcommand_candidates(const Node& node) {
  std::vector<Candidate> out;
  for (const Command* sub : node.subcommands) out.push_back({sub->name, sub->about});
  return out;
}

std::vector<Candidate> value_candidates(const std::vector<std::string>& values) {
  std::vector<Candidate> out;
  for (const auto& value : values) out.push_back({value, {}});
  return out;
}

// The option words of a node that take a value, as "key,word", with the
// values they must take (none when any value goes).
struct ValueOption {
  std::string key;
  const std::vector<std::string>* values;
};

// Lists both forms under the node, as in "app__run,-o" and "app__run,--output". The node is part
// of the key because the same word may be a plain flag, or unknown, at another node.
std::vector<ValueOption> value_options(const Node& node) {
  std::vector<ValueOption> out;
  for (const Arg* arg : node.options)
    if (arg->kind == ArgKind::Option)
      for (const auto& form : forms(*arg)) out.push_back({node.key + "," + form, &arg->possible_values});
  return out;
}

// Gives the lookup keys of a transition: from "app" with the words "remove" and "rm" come
// "app,remove" and "app,rm".
std::vector<std::string> key_words(const Transition& t) {
  std::vector<std::string> out;
  for (const auto& w : t.words) out.push_back(t.from + "," + w);
  return out;
}

// The text put in is not searched again, so doubling a quote ends. The searched text must not be
// empty: the position would never advance and the loop would not finish.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    auto found = text.find(from, at);
    // On the last round found is npos, and the oversized count makes substr take everything up to
    // the end.
    out.append(text.substr(at, found - at));
    if (found == std::string_view::npos) return out;
    out.append(to);
    at = found + from.size();
  }
}

// Single-quoted literals of each shell.
std::string sh_quote(std::string_view s) { return "'" + replace_all(s, "'", "'\\''") + "'"; }
// Backslashes are doubled first. In the other order, the backslash put before each quote would be
// doubled too, and the quote would end the literal: it's must become 'it\'s'.
std::string fish_quote(std::string_view s) { return "'" + replace_all(replace_all(s, "\\", "\\\\"), "'", "\\'") + "'"; }
std::string elvish_quote(std::string_view s) { return "'" + replace_all(s, "'", "''") + "'"; }
// PowerShell takes the typographic single quotes for quotes as well.
std::string ps_quote(std::string_view s) {
  // Each kind of quote is doubled in its own pass, and no pass adds a kind that another one
  // handles, so the order of the passes does not matter.
  std::string out(s);
  for (std::string_view q : {"'", "\u2018", "\u2019", "\u201A", "\u201B"})
    out = replace_all(out, q, fmt::format("{}{}", q, q));
  return "'" + out + "'";
}

// Quotes each item, then joins them. The separator stays outside the quotes, so "|" gives
// alternative patterns of a case branch: 'app,remove'|'app,rm'. No items give an empty string,
// which the callers place where an empty list is valid.
template <class F>
std::string joined(const std::vector<std::string>& items, F quote, std::string_view separator = " ") {
  std::vector<std::string> quoted;
  std::ranges::transform(items, std::back_inserter(quoted), quote);
  return fmt::format("{}", fmt::join(quoted, separator));
}

// Collects the script text. A brace meant for the shell is doubled in line, which formats its
// text, and written once in raw, which copies it unchanged.
class Script {
 public:
  template <class... A>
  void line(fmt::format_string<A...> format, A&&... args) {
    fmt::format_to(std::back_inserter(text_), format, std::forward<A>(args)...);
    text_ += '\n';
  }
  void raw(std::string_view text) { text_ += text; }
  // Moves the text out, so it can be called only on a script that is given up.
  std::string take() && { return std::move(text_); }

 private:
  std::string text_;
};

// The test of the positional count for one PositionValues.
std::string sh_position(const PositionValues& p) {
  // For index 1 this gives "(( npos == 1 ))", or "(( npos >= 1 ))" when later positionals share
  // the values.
  return fmt::format("(( npos {} {} ))", p.or_later ? ">=" : "==", p.index);
}
std::string ps_position(const PositionValues& p) {
  return fmt::format("$npos {} {}", p.or_later ? "-ge" : "-eq", p.index);
}
std::string elvish_position(const PositionValues& p) {
  // Elvish puts the operator first, as a command whose output is the boolean.
  return fmt::format("({} $npos {})", p.or_later ? ">=" : "==", p.index);
}

// bash and zsh share the syntax of everything but their candidates.

void sh_trailing_function(Script& s, const Tree& tree, const std::string& fn) {
  // Writes a shell function whose exit status is the answer: it takes the node and the count, and
  // the arithmetic test succeeds once the count reaches the node's limit. A node without a limit
  // falls to the last branch and fails. Both the loop and the choice of candidates call it.
  s.line("{}_trailing() {{", fn);
  s.line("    case \"$1\" in");
  for (const auto& node : tree.nodes)
    if (node.trailing_at) s.line("        {}) (( $2 >= {} )) ;;", sh_quote(node.key), *node.trailing_at);
  s.line("        *) return 1 ;;");
  s.line("    esac");
  s.line("}}");
  s.line("");
}

// Writes the loop over the finished words. It relies on cmd, npos and skip being set up by the
// caller, and leaves in them the state at the cursor. The value of an option is skipped before any
// lookup, so a value spelled like a subcommand does not change the node.
void sh_state_machine(Script& s, const Tree& tree, const std::string& fn, std::string_view words) {
  s.line("    for w in {}; do", words);
  s.raw(R"(        if (( skip )); then
            skip=0
            continue
        fi
)");
  // Comes before the lookups, so that a trailing word such as "--output" or a subcommand's name is
  // counted rather than interpreted.
  s.line("        if {}_trailing \"${{cmd}}\" \"${{npos}}\"; then", fn);
  s.raw(R"(            npos=$((npos + 1))
            continue
        fi
        case "${cmd},${w}" in
)");
  // Entering a subcommand restarts the count, since positionals are numbered per command: in "app
  // run x" the word "run" sets it to 0 and "x" raises it to 1.
  for (const auto& t : tree.transitions)
    s.line("            {}) cmd={}; npos=0; continue ;;", joined(key_words(t), sh_quote, "|"), sh_quote(t.to));
  for (const auto& node : tree.nodes)
    for (const auto& option : value_options(node)) s.line("            {}) skip=1; continue ;;", sh_quote(option.key));
  // Reached by words that matched no key. One that begins with "-" changes nothing; any other is
  // the next positional.
  s.raw(R"(        esac
        case "${w}" in
            -*) ;;
            *) npos=$((npos + 1)) ;;
        esac
    done
)");
}

// Fills the array `candidates`; `assign` writes the assignment of a list.
template <class Assign>
void sh_candidates(Script& s, const Tree& tree, std::string_view fn, Assign assign) {
  // When skip is still set after the loop, the word before the cursor is the option that waits for
  // its value, and the node has not changed since, so the node and prev together find its values.
  s.raw(R"(    if (( skip )); then
        case "${cmd},${prev}" in
)");
  for (const auto& node : tree.nodes)
    for (const auto& option : value_options(node))
      if (!option.values->empty())
        s.line("            {}) {} ;;", sh_quote(option.key), assign(value_candidates(*option.values)));
  s.line("        esac");
  s.line("    elif {}_trailing \"${{cmd}}\" \"${{npos}}\"; then", fn);
  // The colon does nothing: trailing words belong to the positional that collects them, so no
  // candidates are set.
  s.raw(R"(        :
    elif [[ "${cur}" == -* ]]; then
        case "${cmd}" in
)");
  for (const auto& node : tree.nodes)
    s.line("            {}) {} ;;", sh_quote(node.key), assign(flag_candidates(node)));
  s.raw(R"(        esac
    else
        case "${cmd}" in
)");
  // A node with subcommands offers them and not its positional values; a node with neither gets no
  // branch.
  for (const auto& node : tree.nodes) {
    if (!node.subcommands.empty()) {
      s.line("            {}) {} ;;", sh_quote(node.key), assign(subcommand_candidates(node)));
    } else if (!node.positions.empty()) {
      s.line("            {})", sh_quote(node.key));
      for (std::size_t i = 0; i < node.positions.size(); ++i)
        s.line("                {} {}; then {}", i == 0 ? "if" : "elif", sh_position(node.positions[i]),
               assign(value_candidates(*node.positions[i].values)));
      s.line("                fi ;;");
    }
  }
  s.raw(R"(        esac
    fi
)");
}

// Writes the helper function, the completion function and its registration. The working variables
// are local because the function runs inside the user's own shell.
std::string bash_script(const Tree& tree, std::string_view program) {
  const std::string fn = "_" + identifier(program);
  Script s;
  sh_trailing_function(s, tree, fn);
  s.line("{}() {{", fn);
  s.raw(R"(    local cur prev cmd npos skip w candidate
    local -a candidates=()
    COMPREPLY=()
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
)");
  s.line("    cmd={}", sh_quote(tree.nodes.front().key));
  s.line("    npos=0");
  s.line("    skip=0");
  // Starts after the program and stops before the word at the cursor: with COMP_CWORD equal to 3,
  // it covers words 1 and 2.
  sh_state_machine(s, tree, fn, "\"${COMP_WORDS[@]:1:COMP_CWORD-1}\"");
  sh_candidates(s, tree, fn, [](const std::vector<Candidate>& candidates) {
    std::vector<std::string> words;
    // Descriptions are dropped, as COMPREPLY holds bare words, each of which may be inserted.
    for (const auto& c : candidates) words.push_back(c.word);
    return fmt::format("candidates=({})", joined(words, sh_quote));
  });
  // Matched by hand: compgen -W would expand the words.
  s.raw(R"(    for candidate in "${candidates[@]}"; do
        if [[ "${candidate}" == "${cur}"* ]]; then
            COMPREPLY+=("${candidate}")
        fi
    done
    return 0
}

)");
  // The two options let bash fall back to its own completion, file names included, when the
  // function produces no match.
  s.line("complete -F {} -o bashdefault -o default {}", fn, sh_quote(program));
  return std::move(s).take();
}

std::string zsh_script(const Tree& tree, std::string_view program) {
  const std::string fn = "_" + identifier(program);
  Script s;
  // Must be the first line of the file, where compinit looks for the tag.
  s.line("#compdef {}", program);
  s.line("");
  sh_trailing_function(s, tree, fn);
  s.line("{}() {{", fn);
  s.raw(R"(    local cur="${words[CURRENT]}" prev="${words[CURRENT-1]}" cmd w
    integer npos=0 skip=0
    local -a candidates
)");
  s.line("    cmd={}", sh_quote(tree.nodes.front().key));
  // The words array starts at 1 with the program, so the range runs from 2 to the word before the
  // cursor. The (@) flag keeps the words separate inside the quotes.
  sh_state_machine(s, tree, fn, "\"${(@)words[2,CURRENT-1]}\"");
  sh_candidates(s, tree, fn, [](const std::vector<Candidate>& candidates) {
    std::vector<std::string> items;
    for (const auto& c : candidates) {
      // _describe ends the word at its first unescaped ":".
      std::string item = replace_all(c.word, ":", "\\:");
      // The description needs no escaping of its own, since the separator has already been found
      // by the time it is read.
      if (!c.description.empty()) item += ":" + c.description;
      items.push_back(std::move(item));
    }
    return fmt::format("candidates=({})", joined(items, sh_quote));
  });
  // With nothing to offer, as in trailing values or after an option that takes any value, file
  // names are completed.
  s.raw(R"(    if (( ${#candidates} )); then
        _describe 'argument' candidates
    else
        _files
    fi
}

)");
  // Loaded from fpath, the file itself runs as the body of the function, so the first call must
  // pass its arguments on to the function just defined. When it is sourced instead, it registers
  // the function.
  s.line("if [ \"$funcstack[1]\" = {} ]; then", sh_quote(fn));
  s.line("    {} \"$@\"", fn);
  s.line("else");
  s.line("    compdef {} {}", fn, sh_quote(program));
  s.line("fi");
  return std::move(s).take();
}

std::string fish_script(const Tree& tree, std::string_view program) {
  const std::string fn = "__fish_" + identifier(program);
  // Parallel lists, standing in for maps: from[i] leads to to[i], and trailing_keys[i] has the
  // limit trailing_at[i]. Each pair must be filled together, in the same order.
  std::vector<std::string> from, to, options, trailing_keys, trailing_at;
  for (const auto& t : tree.transitions)
    for (auto& k : key_words(t)) {
      from.push_back(std::move(k));
      to.push_back(t.to);
    }
  for (const auto& node : tree.nodes) {
    for (auto& option : value_options(node)) options.push_back(std::move(option.key));
    if (node.trailing_at) {
      trailing_keys.push_back(node.key);
      trailing_at.push_back(std::to_string(*node.trailing_at));
    }
  }
  Script s;
  // Prints the node, the positional count and the mode: "normal", "value"
  // (an option's value) or "trailing".
  s.line("function {}_state", fn);
  s.line("    set -l from {}", joined(from, fish_quote));
  s.line("    set -l to {}", joined(to, fish_quote));
  s.line("    set -l value_options {}", joined(options, fish_quote));
  s.line("    set -l trailing_keys {}", joined(trailing_keys, fish_quote));
  s.line("    set -l trailing_at {}", joined(trailing_at, fish_quote));
  s.line("    set -l cmd {}", fish_quote(tree.nodes.front().key));
  // The token list ends before the word at the cursor, and its first entry, the program, is
  // removed. "contains -i" prints the index of a match, which then selects the entry of the
  // parallel list; "set" passes on its status, so the assignment can serve as the condition.
  s.raw(R"(    set -l npos 0
    set -l skip 0
    set -l i 0
    set -l tokens (commandline -opc)
    set -e tokens[1]
    for w in $tokens
        if test $skip = 1
            set skip 0
            continue
        end
        if set i (contains -i -- $cmd $trailing_keys); and test $npos -ge $trailing_at[$i]
            set npos (math $npos + 1)
            continue
        end
        if set i (contains -i -- "$cmd,$w" $from)
            set cmd $to[$i]
            set npos 0
            continue
        end
        if contains -- "$cmd,$w" $value_options
            set skip 1
            continue
        end
        if not string match -q -- '-*' $w
            set npos (math $npos + 1)
        end
    end
    set -l mode normal
    if test $skip = 1
        set mode value
    else if set i (contains -i -- $cmd $trailing_keys); and test $npos -ge $trailing_at[$i]
        set mode trailing
    end
    printf '%s\n' $cmd $npos $mode
end

)");
  // True at a node in a mode; with a third argument N (or N+), only at the
  // positional N (or from N on).
  s.line("function {}_at", fn);
  s.line("    set -l state ({}_state)", fn);
  // A third argument of "1+" has its plus sign trimmed and holds from count 1 on, while "1" holds
  // at that count alone.
  s.raw(R"(    test "$state[1]" = "$argv[1]"; and test "$state[3]" = "$argv[2]"; or return 1
    set -q argv[3]; or return 0
    if string match -q -- '*+' $argv[3]
        test $state[2] -ge (string trim -r -c + -- $argv[3])
    else
        test $state[2] -eq $argv[3]
    end
end

)");
  const std::string command = fish_quote(program);
  // Quotes twice: the key inside the condition, then the whole condition, because fish evaluates
  // the -n text as code when it completes. The key "app" in normal mode gives '__fish_app_at
  // \'app\' normal' for a program named app.
  auto at = [&](const std::string& key, std::string_view mode, std::string_view position = {}) {
    std::string condition = fmt::format("{}_at {} {}", fn, fish_quote(key), mode);
    if (!position.empty()) condition += fmt::format(" {}", position);
    return fish_quote(condition);
  };
  for (const auto& node : tree.nodes) {
    for (const Arg* arg : node.options) {
      std::string spec;
      if (arg->short_name != 0) spec += fmt::format(" -s {}", fish_quote(std::string(1, arg->short_name)));
      if (!arg->long_name.empty()) spec += fmt::format(" -l {}", fish_quote(arg->long_name));
      // Tells fish that the option needs a value.
      if (arg->kind == ArgKind::Option) spec += " -r";
      if (!arg->help.empty()) spec += fmt::format(" -d {}", fish_quote(arg->help));
      s.line("complete -c {} -n {}{}", command, at(node.key, "normal"), spec);
      // A value that must be one of a list: offered after the option.
      if (arg->kind == ArgKind::Option && !arg->possible_values.empty())
        for (const auto& form : forms(*arg))
          s.line("complete -c {} -n {} -f -a {}", command,
                 fish_quote(fmt::format("{}_at {} value; and test (commandline -opc)[-1] = {}", fn,
                                        fish_quote(node.key), fish_quote(form))),
                 fish_quote(joined(arg->possible_values, fish_quote)));
    }
    // The -f keeps file names out where names are offered.
    for (const Command* sub : node.subcommands)
      s.line("complete -c {} -n {} -f -a {} -d {}", command, at(node.key, "normal"), fish_quote(sub->name),
             fish_quote(sub->about));
    // The list given to -a is expanded by fish when it completes, so each value is quoted on its
    // own and the joined list once more.
    for (const auto& p : node.positions)
      s.line("complete -c {} -n {} -f -a {}", command,
             at(node.key, "normal", fmt::format("{}{}", p.index, p.or_later ? "+" : "")),
             fish_quote(joined(*p.values, fish_quote)));
  }
  return std::move(s).take();
}

// Writes one script block that does everything inline, with the tables built on each call. Word
// comparisons are made case-sensitive explicitly, since PowerShell's default operators ignore
// case.
std::string powershell_script(const Tree& tree, std::string_view program) {
  Script s;
  s.raw(R"(using namespace System.Management.Automation
using namespace System.Management.Automation.Language

)");
  s.line("Register-ArgumentCompleter -Native -CommandName {} -ScriptBlock {{", ps_quote(program));
  s.line("    param($wordToComplete, $commandAst, $cursorPosition)");
  s.line("");
  // Dictionaries with ordinal keys: the parser tells words apart by case.
  s.line("    $transitions = [System.Collections.Generic.Dictionary[string, string]]::new([StringComparer]::Ordinal)");
  for (const auto& t : tree.transitions)
    for (const auto& k : key_words(t)) s.line("    $transitions[{}] = {}", ps_quote(k), ps_quote(t.to));
  s.line("    $valueOptions = @(");
  for (const auto& node : tree.nodes)
    for (const auto& option : value_options(node)) s.line("        {}", ps_quote(option.key));
  s.line("    )");
  s.line("    $trailingAt = [System.Collections.Generic.Dictionary[string, int]]::new([StringComparer]::Ordinal)");
  for (const auto& node : tree.nodes)
    if (node.trailing_at) s.line("    $trailingAt[{}] = {}", ps_quote(node.key), *node.trailing_at);
  s.line("    $cmd = {}", ps_quote(tree.nodes.front().key));
  // Element 0 is the command itself. The loop stops at the first element that reaches the cursor,
  // which is the word being completed, so prev ends as the last finished word.
  s.raw(R"(    $npos = 0
    $skip = $false
    $prev = ''
    $elements = $commandAst.CommandElements
    for ($i = 1; $i -lt $elements.Count; $i++) {
        $element = $elements[$i]
        if ($element.Extent.EndOffset -ge $cursorPosition) { break }
        $w = $element.Extent.Text
        $prev = $w
        if ($skip) { $skip = $false; continue }
        if ($trailingAt.ContainsKey($cmd) -and $npos -ge $trailingAt[$cmd]) { $npos++; continue }
        $key = "$cmd,$w"
        if ($transitions.ContainsKey($key)) { $cmd = $transitions[$key]; $npos = 0; continue }
        if ($valueOptions -ccontains $key) { $skip = $true; continue }
        if (-not $w.StartsWith('-')) { $npos++ }
    }

    $results = @()
)");
  // Writes an assignment to $results. The type is the name of a CompletionResultType member, and
  // an empty list of candidates gives "@()".
  auto results = [](const std::vector<Candidate>& candidates, std::string_view type) {
    std::vector<std::string> items;
    // A completion result needs a tool tip that is not empty.
    for (const auto& c : candidates)
      items.push_back(fmt::format("[CompletionResult]::new({}, {}, [CompletionResultType]::{}, {})", ps_quote(c.word),
                                  ps_quote(c.word), type, ps_quote(c.description.empty() ? c.word : c.description)));
    return fmt::format("$results = @({})", fmt::join(items, ", "));
  };
  s.line("    if ($skip) {{");
  s.line("        switch -CaseSensitive (\"$cmd,$prev\") {{");
  for (const auto& node : tree.nodes)
    for (const auto& option : value_options(node))
      if (!option.values->empty())
        s.line("            {} {{ {} }}", ps_quote(option.key),
               results(value_candidates(*option.values), "ParameterValue"));
  s.line("        }}");
  s.line("    }} elseif ($trailingAt.ContainsKey($cmd) -and $npos -ge $trailingAt[$cmd]) {{");
  s.line("        return");
  s.line("    }} elseif ($wordToComplete.StartsWith('-')) {{");
  s.line("        switch -CaseSensitive ($cmd) {{");
  for (const auto& node : tree.nodes)
    s.line("            {} {{ {} }}", ps_quote(node.key), results(flag_candidates(node), "ParameterName"));
  s.line("        }}");
  s.line("    }} else {{");
  s.line("        switch -CaseSensitive ($cmd) {{");
  for (const auto& node : tree.nodes) {
    if (!node.subcommands.empty()) {
      s.line("            {} {{ {} }}", ps_quote(node.key), results(subcommand_candidates(node), "ParameterValue"));
    } else if (!node.positions.empty()) {
      s.line("            {} {{", ps_quote(node.key));
      for (std::size_t i = 0; i < node.positions.size(); ++i)
        s.line("                {} ({}) {{ {} }}", i == 0 ? "if" : "elseif", ps_position(node.positions[i]),
               results(value_candidates(*node.positions[i].values), "ParameterValue"));
      s.line("            }}");
    }
  }
  // The branches collect every candidate of the state; the prefix typed so far is applied here,
  // once, with an ordinal comparison.
  s.raw(R"(        }
    }
    $results | Where-Object { $_.CompletionText.StartsWith($wordToComplete, [StringComparison]::Ordinal) }
}
)");
  return std::move(s).take();
}

std::string elvish_script(const Tree& tree, std::string_view program) {
  Script s;
  s.line("use str");
  s.line("");
  s.line("set edit:completion:arg-completer[{}] = {{|@words|", elvish_quote(program));
  // A map literal: "[&]" when empty.
  auto map = [&](std::string_view name, const std::vector<std::pair<std::string, std::string>>& entries) {
    if (entries.empty()) return s.line("    var {} = [&]", name);
    s.line("    var {} = [", name);
    for (const auto& [key, value] : entries) s.line("        &{}={}", elvish_quote(key), value);
    s.line("    ]");
  };
  std::vector<std::pair<std::string, std::string>> transitions, options, trailing_at;
  for (const auto& t : tree.transitions)
    for (const auto& k : key_words(t)) transitions.emplace_back(k, elvish_quote(t.to));
  for (const auto& node : tree.nodes) {
    for (const auto& option : value_options(node)) options.emplace_back(option.key, "$true");
    if (node.trailing_at) trailing_at.emplace_back(node.key, fmt::format("(num {})", *node.trailing_at));
  }
  map("transitions", transitions);
  map("value-options", options);
  map("trailing-at", trailing_at);
  s.line("    var cmd = {}", elvish_quote(tree.nodes.front().key));
  // The range 1..-1 drops the program and the word at the cursor. The function trailing reads cmd
  // and npos as they are at each call, and its "and" stops at a missing key, before the map is
  // indexed with it.
  s.raw(R"(    var npos = (num 0)
    var skip = $false
    var prev = ''
    fn trailing {
        and (has-key $trailing-at $cmd) (>= $npos $trailing-at[$cmd])
    }
    for w $words[1..-1] {
        set prev = $w
        if $skip {
            set skip = $false
            continue
        }
        if (trailing) {
            set npos = (+ $npos 1)
            continue
        }
        var key = $cmd','$w
        if (has-key $transitions $key) {
            set cmd = $transitions[$key]
            set npos = (num 0)
            continue
        }
        if (has-key $value-options $key) {
            set skip = $true
            continue
        }
        if (not (str:has-prefix $w '-')) {
            set npos = (+ $npos 1)
        }
    }
    var cur = $words[-1]
    fn cand {|word desc|
        edit:complex-candidate $word &display=$word' '$desc
    }
)");
  // Writes the commands that output the candidates, as in "put 'fast'; put 'slow'". A word with a
  // description goes through cand, which displays both but inserts the word.
  auto candidates = [](const std::vector<Candidate>& candidates) {
    std::vector<std::string> items;
    for (const auto& c : candidates)
      items.push_back(c.description.empty()
                          ? fmt::format("put {}", elvish_quote(c.word))
                          : fmt::format("cand {} {}", elvish_quote(c.word), elvish_quote(c.description)));
    return fmt::format("{}", fmt::join(items, "; "));
  };
  // One chain of conditions and their candidates; where none holds, the
  // shell's file completion. (A lambda cannot return early.)
  using Cases = std::vector<std::pair<std::string, std::string>>;
  // Each case after the first also closes the block before it, and the else closes the last: two
  // cases give "if A { x", "} elif B { y", "} else { ... }". Without cases there is no block to
  // close, so the file completion stands alone.
  auto chain = [&](const Cases& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i)
      s.line("        {} {} {{ {}", i == 0 ? "if" : "} elif", cases[i].first, cases[i].second);
    if (cases.empty())
      s.line("        edit:complete-filename $cur");
    else
      s.line("        }} else {{ edit:complete-filename $cur }}");
  };
  // One chain for each state of the cursor: the value of an option, a word that begins with "-",
  // and any other word.
  Cases values, flags, words;
  for (const auto& node : tree.nodes) {
    const std::string at = fmt::format("(eq $cmd {})", elvish_quote(node.key));
    for (const auto& option : value_options(node))
      if (!option.values->empty())
        values.emplace_back(fmt::format("(eq $cmd','$prev {})", elvish_quote(option.key)),
                            candidates(value_candidates(*option.values)));
    flags.emplace_back(at, candidates(flag_candidates(node)));
    // The condition on the node alone comes before those that also test the count, and the first
    // that holds wins, so a node with subcommands offers them rather than its positional values.
    if (!node.subcommands.empty()) words.emplace_back(at, candidates(subcommand_candidates(node)));
    for (const auto& p : node.positions)
      words.emplace_back(fmt::format("(and {} {})", at, elvish_position(p)), candidates(value_candidates(*p.values)));
  }
  s.line("    if $skip {{");
  chain(values);
  s.line("    }} elif (trailing) {{");
  s.line("        edit:complete-filename $cur");
  s.line("    }} elif (str:has-prefix $cur '-') {{");
  chain(flags);
  s.line("    }} else {{");
  chain(words);
  s.line("    }}");
  s.line("}}");
  return std::move(s).take();
}

}  // namespace

// Returns the whole script as text and writes nothing itself. The program name is used both for
// the registration with the shell and, reduced to an identifier, for the root node's key.
std::string completion_script(CompletionShell shell, std::string_view program, const Command& command) {
  const Tree tree = flatten(program, command);
  switch (shell) {
    case CompletionShell::Bash: return bash_script(tree, program);
    case CompletionShell::Fish: return fish_script(tree, program);
    case CompletionShell::Zsh: return zsh_script(tree, program);
    case CompletionShell::PowerShell: return powershell_script(tree, program);
    case CompletionShell::Elvish: return elvish_script(tree, program);
  }
  // Reached only by a value outside the listed shells. The switch has no default branch, so a
  // compiler that warns about unhandled enumerators can point here when a shell is added.
  base::panic(fmt::format("no completion script for the shell {}", static_cast<int>(shell)));
}

}  // namespace vizadi::cli
