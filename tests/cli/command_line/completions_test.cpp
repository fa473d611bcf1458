/*
 * Generates the completion script for a shell and tries it out in that shell, first for syntax and
 * then by asking for completions. sh runs a command line and returns its status and output; the
 * CompletionScript fixture gives the shells a temporary home, and its write puts the script into a
 * file for them to load. A test whose shell is not installed is skipped. The PowerShell script is
 * examined as text.
 */
#include "src/cli/command_line/completions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/panic.h"
#include "src/cli/command_line/vizadi_cli.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

struct Ran {
  // Holds -1 when popen fails or the command did not exit normally, for example after a signal.
  int status;
  std::string output;  // stdout and stderr
};

Ran sh(const std::string& command) {
  // The redirection is appended to the text, so it covers only the last command in it; the callers
  // pass a single command and keep any further ones inside its quotes.
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  // Reads to the end of the output before closing, so a command that writes more than the pipe
  // holds is not left waiting or cut off.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Only the status counts: "command -v" fails for a name the shell cannot find. Its error stream
// also ends in /dev/null, as sh puts its redirection after this one.
bool installed(const std::string& program) { return sh("command -v " + program + " >/dev/null").status == 0; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // A newline ends a line rather than separating two, so "a\n" gives one line and an empty text
  // none, while an empty line in the middle is kept.
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Elvish knows its editor's module only interactively; this stands in for
// it so that the script compiles and runs as a plain script.
constexpr std::string_view ELVISH_EDITOR =
    "var edit: = (ns [&completion:=(ns [&arg-completer=[&]]) "
    "&complex-candidate~={|word &display=''| put $word} &complete-filename~={|@a| put FILES}])\n";

// A temporary home for the shells, which may write their state there.
class CompletionScript : public ::testing::Test {
 protected:
  CompletionScript() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env_.set(name, env_.root().string());
  }

  // The script in a file, with lines before and after it.
  std::string write(std::string_view shell, std::string_view before = {}, std::string_view after = {}) {
    auto path = env_.root() / ("vizadi." + std::string(shell));
    const std::string script = completion_script(*parse_completion_shell(shell), "vizadi", build_vizadi_cli());
    test_files::spit(path, std::string(before) + script + std::string(after));
    return path.string();
  }

  test_support::ScopedEnv env_;
};

class ShellSyntax : public CompletionScript, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellSyntax, TheShellAcceptsTheScript) {
  const std::string shell = GetParam();
  if (!installed(shell)) GTEST_SKIP() << shell << " is not installed";
  // The options below make each shell read the script without running it. A shell added to the
  // suite needs its own line here, because an empty command would succeed without output and pass
  // both checks.
  std::string check;
  if (shell == "bash") check = "bash --noprofile --norc -n " + write("bash");
  if (shell == "zsh") check = "zsh -f -n " + write("zsh");
  if (shell == "fish") check = "fish --no-config --no-execute " + write("fish");
  if (shell == "elvish") check = "elvish -norc -compileonly " + write("elvish", ELVISH_EDITOR);
  Ran ran = sh(check);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output, "");
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellSyntax, ::testing::Values("bash", "zsh", "fish", "elvish"));

// The order matters, as the bash test compares the offers one by one. The hidden commands install
// and uninstall are not offered and so not listed.
const std::vector<std::string> ROOT_COMMANDS = {"show",      "update",   "default",     "toolchain", "target",
                                                "component", "override", "run",         "which",     "doc",
                                                "self",      "set",      "completions", "help"};

TEST_F(CompletionScript, BashCompletesThroughCompWords) {
  if (!installed("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string script = write("bash");
  struct Case {
    std::string words;  // COMP_WORDS, the last one under the cursor
    std::vector<std::string> offered;
  };
  const std::vector<Case> cases = {
      {"vizadi \"\"", ROOT_COMMANDS},
      {"vizadi -v s", {"show", "self", "set"}},
      {"vizadi toolchain \"\"", {"list", "install", "uninstall", "link", "help"}},
      {"vizadi toolchain add --", {"--help", "--no-self-update"}},
      {"vizadi help t", {"toolchain", "target"}},
      {"vizadi completions \"\"", {"zsh", "bash", "fish", "powershell", "elvish"}},
      {"vizadi completions bash \"\"", {"vizadi", "tolva"}},
      // Nothing of ours: the shell's file completion takes over.
      {"vizadi completions bash vizadi \"\"", {}},
      {"vizadi run nightly velkc -", {}},
      {"vizadi target list --toolchain \"\"", {}},
      {"vizadi run -", {"-h", "--help", "--install"}},
  };
  for (const auto& c : cases) {
    // Does by hand what bash does on a completion request: it sets the words, puts the cursor on
    // the last one and calls the function. For "vizadi -v s" COMP_CWORD is 2. The commands stand
    // in single quotes, so the words of a case can use only double quotes.
    Ran ran = sh("bash --noprofile --norc -c 'source " + script + "; COMP_WORDS=(" + c.words +
                 "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vizadi; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
    ASSERT_EQ(ran.status, 0) << ran.output;
    std::vector<std::string> offered = lines(ran.output);
    // With an empty COMPREPLY printf still prints one empty line, which has to go before the
    // comparison with an empty list.
    std::erase(offered, "");
    EXPECT_EQ(offered, c.offered) << c.words;
  }
  Ran registered = sh("bash --noprofile --norc -c 'source " + script + "; complete -p vizadi'");
  EXPECT_NE(registered.output.find("-F _vizadi"), std::string::npos) << registered.output;
}

TEST_F(CompletionScript, ZshRegistersItself) {
  if (!installed("zsh")) GTEST_SKIP() << "zsh is not installed";
  // compinit has to run before the script is loaded, as it sets up compdef and the _comps table
  // that maps a command to its function. "-u" avoids a question about insecure directories, and
  // "-D" writes no dump file.
  Ran ran = sh("zsh -f -c 'autoload -Uz compinit && compinit -u -D; source " + write("zsh") +
               "; print -r -- $_comps[vizadi]'");
  EXPECT_EQ(ran.output, "_vizadi\n");
}

TEST_F(CompletionScript, FishCompletes) {
  if (!installed("fish")) GTEST_SKIP() << "fish is not installed";
  const std::string script = write("fish");
  auto complete = [&](const std::string& line) {
    // "complete -C" prints the candidates for a line without an interactive session, with a tab
    // before each description. Fish sorts them, so the shells come in another order than in bash.
    Ran ran = sh("fish --no-config -c 'source " + script + "; complete -C \"" + line + "\"'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    return lines(ran.output);
  };
  EXPECT_EQ(complete("vizadi completions "), (std::vector<std::string>{"bash", "elvish", "fish", "powershell", "zsh"}));
  EXPECT_EQ(complete("vizadi toolchain add --"),
            (std::vector<std::string>{
                "--help\tPrint help",
                "--no-self-update\tDon't perform self update when running the `vizadi toolchain install` command"}));
  EXPECT_EQ(complete("vizadi run nightly tolva --i"), std::vector<std::string>{});
}

TEST_F(CompletionScript, ElvishCompletes) {
  if (!installed("elvish")) GTEST_SKIP() << "elvish is not installed";
  auto complete = [&](const std::string& words) {
    // The query goes into the same file, after the script, so that it finds the completer just
    // registered. Elvish prints each value that "put" gives with "▶" in front.
    Ran ran = sh("elvish -norc " +
                 write("elvish", ELVISH_EDITOR, "put ($edit:completion:arg-completer[vizadi] " + words + ")\n"));
    EXPECT_EQ(ran.status, 0) << ran.output;
    return ran.output;
  };
  EXPECT_EQ(complete("vizadi completions ''"), "▶ zsh\n▶ bash\n▶ fish\n▶ powershell\n▶ elvish\n");
  EXPECT_EQ(complete("vizadi docs --"), complete("vizadi doc --"));
  EXPECT_NE(complete("vizadi doc --").find("▶ --path\n"), std::string::npos);
  EXPECT_EQ(complete("vizadi run nightly velkc ''"), "▶ FILES\n");
}

// No PowerShell on this platform: the script's shape is checked instead.
TEST(PowerShellCompletion, RegistersAndNamesEveryCommandAndFlag) {
  const std::string script = completion_script(CompletionShell::PowerShell, "vizadi", build_vizadi_cli());
  EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'vizadi' -ScriptBlock {"), std::string::npos);
  for (const auto& name : ROOT_COMMANDS)
    EXPECT_NE(
        script.find("[CompletionResult]::new('" + name + "', '" + name + "', [CompletionResultType]::ParameterValue"),
        std::string::npos)
        << name;
  // Quotes inside texts are doubled.
  EXPECT_NE(script.find("'Modify a toolchain''s supported targets'"), std::string::npos);
  // An alias leads to the node of the command it stands for, so both words go on to the same
  // completions.
  EXPECT_NE(script.find("$transitions['vizadi__toolchain,add'] = 'vizadi__toolchain__install'"), std::string::npos);
  EXPECT_NE(script.find("'vizadi__target__list,--toolchain'"), std::string::npos);
  EXPECT_NE(script.find("$trailingAt['vizadi__run'] = 2"), std::string::npos);
  EXPECT_NE(script.find("[CompletionResult]::new('--no-self-update', '--no-self-update', "
                        "[CompletionResultType]::ParameterName, 'Don''t perform self update when running the "
                        "`vizadi update` command')"),
            std::string::npos);
  EXPECT_NE(script.find("if ($npos -eq 0) { $results = @([CompletionResult]::new('zsh'"), std::string::npos);

  // Brackets balance outside quoted strings.
  std::string open;
  // open holds the brackets not yet closed, the latest at its end, so a closing one must match the
  // last character. Brackets inside quoted strings are skipped, since they are text and need not
  // pair up.
  char quote = 0;
  for (char c : script) {
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '{' || c == '[') {
      open += c;
    } else if (c == ')' || c == '}' || c == ']') {
      // back() on an empty string is undefined, so a closing bracket without a partner has to stop
      // the test first.
      ASSERT_FALSE(open.empty());
      ASSERT_EQ(open.back(), c == ')' ? '(' : c == '}' ? '{' : '[');
      open.pop_back();
    }
  }
  EXPECT_EQ(quote, 0);
  EXPECT_EQ(open, "");
}

TEST(CompletionScripts, AnUnknownShellIsAnInvariantFailure) {
  // The shells are numbered from 0, so the size of their list is the first number that names none
  // of them.
  const auto unknown = static_cast<CompletionShell>(COMPLETION_SHELLS.size());
  EXPECT_THROW(completion_script(unknown, "vizadi", build_vizadi_cli()), base::Panic);
}

}  // namespace
}  // namespace vizadi::cli
