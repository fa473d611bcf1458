/*
 * Checks the error type of the command line layer: the texts of its kinds, the conversion of lower
 * errors into it, the names of completion shells and targets, and the report printed for an error.
 * Chains are compared as lists of messages gathered by causes. The report and backtrace tests
 * depend on process-wide state, so ScopedEnv and ScopedArgs have to be in place before the code
 * under test runs.
 */
#include "src/cli/cli_errors.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/args.h"
#include "src/cli/common.h"
#include "tests/support/capture.h"
#include "tests/support/scoped_env.h"

namespace vizadi::cli {
namespace {

// The text of this error comes from the platform, so the tests compare with denied().message() and
// spell out no wording of their own.
base::IoError denied() { return base::IoError(std::make_error_code(std::errc::permission_denied)); }

TEST(CliErrorKinds, MessagesAndDescriptions) {
  struct Case {
    CliErrorKind kind;
    std::string_view name;
    std::string message;
    std::string description;
  };
  // A message can include values that the description leaves out: "toolchain 'nightly' is not
  // installed" against "toolchain is not installed". Kinds that wrap another error, such as Vizadi
  // and Temp, show the texts of what they wrap. The rows must stay in the order of the kinds,
  // because the loop compares each row's index with tag().
  const std::vector<Case> cases = {
      {cli_kind::Msg{"free text"}, "Msg", "free text", "free text"},
      {cli_kind::Vizadi{kind::ToolchainNotInstalled{"nightly"}}, "Vizadi", "toolchain 'nightly' is not installed",
       "toolchain is not installed"},
      {cli_kind::Temp{TempError::CreatingRoot{"/h/tmp", denied()}}, "Temp", "could not create temp root: /h/tmp",
       "could not create temp root"},
      {cli_kind::Io{base::IoError(std::make_error_code(std::errc::broken_pipe), "pipe gone")}, "Io", "pipe gone",
       "pipe gone"},
      {cli_kind::Term{TermError::not_supported()}, "Term", "operation not supported by the terminal",
       "operation not supported by the terminal"},
      {cli_kind::PermissionDenied{}, "PermissionDenied", "permission denied", "permission denied"},
      {cli_kind::ToolchainNotInstalled{"beta"}, "ToolchainNotInstalled", "toolchain 'beta' is not installed",
       "toolchain is not installed"},
      {cli_kind::InvalidToolchainName{".."}, "InvalidToolchainName", "invalid toolchain name: '..'",
       "invalid toolchain name"},
      {cli_kind::InfiniteRecursion{}, "InfiniteRecursion", "infinite recursion detected",
       "infinite recursion detected"},
      {cli_kind::NoExeName{}, "NoExeName", "couldn't determine self executable name",
       "couldn't determine self executable name"},
      {cli_kind::NotSelfInstalled{"/h/.tolva/bin/vizadi.exe"}, "NotSelfInstalled",
       "vizadi is not installed at '/h/.tolva/bin/vizadi.exe'", "vizadi is not installed"},
      {cli_kind::WindowsUninstallMadness{}, "WindowsUninstallMadness", "failure during windows uninstall",
       "failure during windows uninstall"},
      {cli_kind::UnsupportedCompletionShell{CompletionShell::Fish, CompletionTarget::Tolva},
       "UnsupportedCompletionShell", "tolva does not currently support completions for FISH",
       "completion script for shell not yet supported for tool"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kind.tag(), i) << "cases follow the kind order";
    EXPECT_EQ(c.kind.name(), c.name);
    EXPECT_EQ(c.kind.message(), c.message);
    EXPECT_EQ(c.kind.description(), c.description);
  }
}

// The messages of the causes, in chain order.
std::vector<std::string> causes(const CliError& error) {
  std::vector<std::string> out;
  // The walk starts at the first cause, so the error's own message is not in the list, and an
  // error without a cause gives an empty one.
  for (const auto* c = error.cause(); c != nullptr; c = c->cause()) out.push_back(c->message());
  return out;
}

TEST(CliError, Conversions) {
  // A core error keeps its kind and its whole chain.
  auto inner = Error::with_cause(kind::ReadingFile{"settings", "/h/settings.toml"}, denied());
  // The conversion adds no link to the chain: the core error's kind ends up inside
  // cli_kind::Vizadi, its message is the message of the whole, and its two causes follow as
  // before.
  CliError core = Error::with_cause(kind::ParsingSettings{}, std::move(inner));
  ASSERT_NE(core.kind().get<cli_kind::Vizadi>(), nullptr);
  EXPECT_NE(core.kind().get<cli_kind::Vizadi>()->kind.get<kind::ParsingSettings>(), nullptr);
  EXPECT_EQ(core.message(), "error parsing settings");
  EXPECT_EQ(causes(core),
            (std::vector<std::string>{"could not read settings file: '/h/settings.toml'", denied().message()}));

  // Lower failures: Temp shows its I/O error, an I/O error from a code none.
  EXPECT_EQ(causes(CliError(TempError(TempError::CreatingFile{"/t/f", denied()}))),
            std::vector<std::string>{denied().message()});
  EXPECT_TRUE(causes(CliError(std::make_error_code(std::errc::broken_pipe))).empty());
  EXPECT_EQ(causes(CliError(TermError(denied()))), std::vector<std::string>{denied().message()});
  EXPECT_TRUE(causes(CliError(cli_kind::InfiniteRecursion{})).empty());

  // Chaining makes the wrapped error the cause.
  auto chained = CliError::with_cause(cli_kind::WindowsUninstallMadness{}, denied());
  EXPECT_EQ(causes(chained), std::vector<std::string>{denied().message()});
}

TEST(CompletionNames, TargetsAndShells) {
  EXPECT_EQ(parse_completion_target("VIZADI"), CompletionTarget::Vizadi);
  EXPECT_EQ(parse_completion_target("Vizadi"), CompletionTarget::Vizadi);
  EXPECT_EQ(parse_completion_target("tolva"), CompletionTarget::Tolva);
  EXPECT_EQ(parse_completion_target("velkc"), std::nullopt);
  EXPECT_EQ(completion_target_name(CompletionTarget::Tolva), "tolva");
  const std::array<std::pair<const char*, const char*>, 5> shells = {
      {{"bash", "BASH"}, {"fish", "FISH"}, {"zsh", "ZSH"}, {"powershell", "POWERSHELL"}, {"elvish", "ELVISH"}}};
  // The index is cast to a shell, so the array has to follow the enumerators: index 1 must be the
  // shell named "fish" and "FISH". Parsing the upper-case form back shows that case is ignored.
  for (std::size_t i = 0; i < shells.size(); ++i) {
    auto shell = static_cast<CompletionShell>(i);
    EXPECT_EQ(completion_shell_name(shell), shells[i].first);
    EXPECT_EQ(completion_shell_display(shell), shells[i].second);
    EXPECT_EQ(parse_completion_shell(shells[i].second), shell);
  }
  EXPECT_EQ(parse_completion_shell("cmd"), std::nullopt);
}

// Sets the process's arguments for one scope.
class ScopedArgs {
 public:
  // The pointers lead into the strings of args_, so they are collected once that vector is
  // complete, and it must not change afterwards: a short string can keep its characters inside the
  // string object, and moving it would leave its pointer behind.
  explicit ScopedArgs(std::vector<std::string> args) : args_(std::move(args)) {
    for (auto& a : args_) pointers_.push_back(a.data());
    platform::set_process_args(static_cast<int>(pointers_.size()), pointers_.data());
  }
  // Clears the arguments first, as the members are destroyed only after this body has run.
  ~ScopedArgs() { platform::set_process_args(0, nullptr); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

TEST(ErrorReport, Lines) {
  test_support::ScopedEnv env;
  // There is no -v among the arguments, so the expected reports hold only the error line and one
  // line for each cause.
  ScopedArgs args({"vizadi", "show"});
  struct Case {
    CliError error;
    std::string err;
  };
  auto two_causes = Error::with_cause(kind::Msg{"outer"}, Error::with_cause(kind::Msg{"middle"}, denied()));
  std::vector<Case> cases;
  cases.push_back({CliError(std::move(two_causes)),
                   "error: outer\ninfo: caused by: middle\ninfo: caused by: " + denied().message() + "\n"});
  cases.push_back(
      {CliError(std::make_error_code(std::errc::permission_denied)), "error: " + denied().message() + "\n"});
  cases.push_back({CliError::msg(""), "error: \n"});
  cases.push_back({CliError::msg("two\nlines"), "error: two\nlines\n"});
  for (const auto& c : cases) {
    test_support::CaptureFd out(1), err(2);
    print_error_report(c.error);
    // Both texts are taken before the checks because gtest prints a failed check on standard
    // output, which is one of the captured streams.
    auto err_text = err.finish(), out_text = out.finish();
    EXPECT_EQ(err_text, c.err);
    EXPECT_EQ(out_text, "");
  }
}

TEST(ErrorReport, BacktraceWanted) {
  struct Case {
    std::optional<std::string> velk_backtrace;
    std::vector<std::string> args;
    bool wanted;
  };
  // The variable must be exactly "1": "full", "0" and " 1" with a leading space do not count.
  // Without it, "-v" or "--verbose" among the arguments asks for a backtrace, whatever the
  // program's name and even as the first word. "-V" and a "--verbose" with a stray byte after it
  // are different words, and an empty argument list gives false.
  const std::vector<Case> cases = {
      {{}, {"vizadi", "show"}, false},
      {"1", {"vizadi"}, true},
      {"full", {"vizadi"}, false},
      {"0", {"vizadi"}, false},
      {" 1", {"vizadi"}, false},
      {{}, {"vizadi", "-v", "show"}, true},
      {{}, {"velkc", "build", "--verbose"}, true},
      {{}, {"-v"}, true},
      {{}, {"vizadi", "-V"}, false},
      {{}, {"vizadi", "--verbose\xff"}, false},
      {{}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.velk_backtrace.value_or("(unset)") + " " + (c.args.empty() ? "" : c.args.back()));
    test_support::ScopedEnv env;
    if (c.velk_backtrace) env.set("VELK_BACKTRACE", *c.velk_backtrace);
    ScopedArgs args(c.args);
    EXPECT_EQ(backtrace_wanted(), c.wanted);
  }
}

}  // namespace
}  // namespace vizadi::cli
