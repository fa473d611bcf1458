/*
 * Covers starting programs, from looking up the name through environment, streams and time limits
 * to exec. Most tests build a Command, often a shell script made by sh, and pass it to run, which
 * spawns it with both outputs piped and collects the result. Calls to exec that should succeed
 * happen in a forked copy, because they would replace the test program. The tests of inherited
 * descriptors and of a deleted executable start this same program again in one of its child modes.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <sstream>

#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "platform/parent_wait.h"
#include "platform/signals.h"
#include "tests/platform/child_modes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Command;
using platform::Stdio;
using test_files::put;
using test_files::slurp;

// The absolute path keeps these commands independent of PATH, which several tests change.
Command sh(const std::string& script) { return Command("/bin/sh").arg("-c").arg(script); }

// Runs a command with both outputs piped, within ten seconds.
platform::Output run(Command command) {
  // The command was taken by value, so the caller's own copy keeps its stream settings.
  command.set_stdout(Stdio::Pipe).set_stderr(Stdio::Pipe);
  auto child = platform::spawn(command);
  // ASSERT macros need a function returning void, so a failure is recorded here and an empty
  // Output lets the test go on.
  if (!child) {
    ADD_FAILURE() << "spawn: " << child.error().message();
    return {};
  }
  auto output = child->wait_with_output(10s);
  if (!output) {
    ADD_FAILURE() << "wait: " << output.error().message();
    return {};
  }
  return *output;
}

// The SIGPIPE bit of the SigIgn mask in a /proc/<pid>/status text.
bool ignores_sigpipe(const std::string& status) {
  std::istringstream lines(status);
  // Signal n is bit n - 1 of the hexadecimal mask. SIGPIPE is 13 on Linux, so a mask of 1000
  // shifted right by 12 gives 1.
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1;
  ADD_FAILURE() << "no SigIgn line in: " << status;
  return false;
}

// A zombie still answers signal 0, so this is true only once the process has been reaped.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class PlatformProcess : public ::testing::Test {
 protected:
  // An executable script.
  fs::path script(const fs::path& path, const std::string& body) {
    put(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  test_support::ScopedEnv env;
  fs::path root = env.root();
};

TEST_F(PlatformProcess, ExitStatusIsTheCodeOr128PlusTheSignal) {
  const struct {
    const char* script;
    platform::ExitStatus status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto child = platform::spawn(sh(c.script));
    ASSERT_TRUE(child) << c.script;
    // Each script runs twice, since wait and wait_with_output must agree on the status. SIGTERM is
    // 15 and gives 143; SIGKILL is 9 and gives 137.
    EXPECT_EQ(child->wait(), c.status) << c.script;
    EXPECT_EQ(run(sh(c.script)).status, c.status) << c.script;
  }
}

TEST_F(PlatformProcess, EnvironmentIsOursWithTheCommandsVariablesOnTop) {
  env.set("VIZADI_TEST_KEPT", "kept");
  env.set("VIZADI_TEST_REPLACED", "inherited");
  env.set(platform::PARENT_WAIT_FD_VAR, "3");  // a stale channel never reaches a child
  Command command = sh("env");
  command.set_env("VIZADI_TEST_REPLACED", "first")
      .set_env("VIZADI_TEST_NEW", "a=b c")
      .set_env("VIZADI_TEST_REPLACED", "second");
  // Three calls but two entries: setting a name again replaces its value.
  EXPECT_EQ(command.env().size(), 2u);
  EXPECT_EQ(command.env_value("VIZADI_TEST_REPLACED"), "second");
  // env_value looks at the command's own variables and not at the inherited ones.
  EXPECT_EQ(command.env_value("VIZADI_TEST_KEPT"), std::nullopt);

  auto output = run(command);
  // A multiset, so that a name passed to the child twice would be noticed.
  std::multiset<std::string> lines;
  std::istringstream in(output.out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VIZADI_")) lines.insert(line);
  EXPECT_EQ(lines, (std::multiset<std::string>{"VIZADI_TEST_KEPT=kept", "VIZADI_TEST_NEW=a=b c",
                                               "VIZADI_TEST_REPLACED=second"}));
}

TEST_F(PlatformProcess, StringsTheSystemWouldMisreadAreRefused) {
  // The explicit length keeps the NUL and the "b"; without it the string would stop after "a".
  const std::string nul("a\0b", 3);
  const Command bad[] = {
      Command(nul),
      sh("exit 0").arg(nul),
      sh("exit 0").set_env("A=B", "x"),
      sh("exit 0").set_env("", "x"),
      sh("exit 0").set_env("A", nul),
  };
  for (const auto& command : bad) {
    EXPECT_EQ(platform::spawn(command).error(), std::errc::invalid_argument);
    // An exec that accepted one of these would replace the test program, so the refusal has to
    // come first.
    EXPECT_EQ(platform::exec(command), std::errc::invalid_argument);
  }
}

TEST_F(PlatformProcess, BareNamesAreSearchedFolderByFolderWithTheSuffixFirstThenWithout) {
  const fs::path a = root / "a", b = root / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const std::string exe(platform::EXE_SUFFIX);
  const std::string both = a.string() + ":" + b.string();
  // The search path is set on the command, and the process's own PATH stays as it is.
  auto resolve = [](const std::string& name, const std::string& path) {
    return platform::resolve_program(Command(name).set_env("PATH", path));
  };

  script(a / "tool", "exit 0");
  EXPECT_EQ(resolve("tool", both), a / "tool");
  EXPECT_EQ(resolve("tool" + exe, both), a / "tool");  // the stem is searched too

  // A later folder's suffixed name never beats an earlier folder's plain one;
  // within one folder the suffixed name comes first.
  script(b / ("tool" + exe), "exit 0");
  // Folder "a" has only the plain name and "b" only the suffixed one. The folder order decides, so
  // "a" wins here and "b" wins with the reversed path below.
  EXPECT_EQ(resolve("tool", both), a / "tool");
  EXPECT_EQ(resolve("tool" + exe, both), a / "tool");
  const std::string reversed = b.string() + ":" + a.string();
  EXPECT_EQ(resolve("tool", reversed), b / ("tool" + exe));

  // Only executable regular files count.
  put(a / ("other" + exe), "not executable");
  // Of the three candidates one lacks the execute bit and one is a directory, which leaves the
  // plain file in "b".
  fs::create_directories(b / ("other" + exe));
  script(b / "other", "exit 0");
  EXPECT_EQ(resolve("other", both), b / "other");

  // ":" alone splits; a double quote is part of a directory's name.
  const fs::path quoted = root / "\"q;d\"";
  script(quoted / "quoted", "exit 0");
  EXPECT_EQ(resolve("quoted", a.string() + ":" + quoted.string()), quoted / "quoted");

  EXPECT_EQ(resolve("missing", both).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(resolve("", both).error(), std::errc::no_such_file_or_directory);
  // A name holding a "/" is a path: never searched. With ".exe" it falls
  // back to the path without it only when that alone is a program.
  EXPECT_EQ(resolve("./tool", both), fs::path("./tool"));
  EXPECT_EQ(resolve((a / "tool").string() + exe, both), a / "tool");
  EXPECT_EQ(resolve((b / "tool").string() + exe, both), b / ("tool" + exe));
  // Neither form exists, so the path comes back as it was given and the lookup itself reports no
  // error.
  EXPECT_EQ(resolve((a / "missing").string() + exe, both), a / ("missing" + exe));

  script(a / ("tool" + exe), "exit 0");
  // Folder "a" now has both forms, and the suffixed one is preferred.
  EXPECT_EQ(resolve("tool", both), a / ("tool" + exe));
}

TEST_F(PlatformProcess, TheSearchUsesTheChildsPathNotOurs) {
  const fs::path ours = root / "ours", theirs = root / "theirs";
  script(ours / "tool", "echo ours");
  script(theirs / "tool", "echo theirs");
  env.set("PATH", ours.string());

  EXPECT_EQ(run(Command("tool")).out, "ours\n");
  // The process's PATH still names "ours", so this output shows that the command's own value
  // decided the search.
  EXPECT_EQ(run(Command("tool").set_env("PATH", theirs.string())).out, "theirs\n");
  EXPECT_EQ(platform::spawn(Command("tool").set_env("PATH", (root / "none").string())).error(),
            std::errc::no_such_file_or_directory);

  // Without any PATH, the system's default search path.
  env.unset("PATH");
  auto found = platform::resolve_program(Command("sh"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->parent_path() == "/bin" || found->parent_path() == "/usr/bin") << *found;
}

TEST_F(PlatformProcess, AnEmptyPathEntryIsTheCurrentDirectory) {
  script(root / "here", "echo here");
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process. Both calls are made before it is restored,
  // and the checks come after that, so a failed check cannot leave later tests in the wrong place.
  fs::current_path(root);
  // The trailing ":" makes an empty last entry; the run below has an empty first one.
  auto found = platform::resolve_program(Command("here").set_env("PATH", (root / "none").string() + ":"));
  auto output = run(Command("here").set_env("PATH", ":" + (root / "none").string()));
  fs::current_path(before);
  EXPECT_EQ(found, fs::path("here"));
  EXPECT_EQ(output.out, "here\n");
}

TEST_F(PlatformProcess, ASearchedProgramGetsTheNameFoundAsArgumentZero) {
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  // The link's name carries the suffix, so the name asked for and the name found can be told apart
  // in $0.
  fs::create_symlink("/bin/sh", bin / ("sh" + std::string(platform::EXE_SUFFIX)));
  Command command = Command("sh").arg("-c").arg("echo \"$0\"").set_env("PATH", bin.string());
  EXPECT_EQ(run(command).out, "sh" + std::string(platform::EXE_SUFFIX) + "\n");
  EXPECT_EQ(run(sh("echo \"$0\"")).out, "/bin/sh\n");
}

TEST_F(PlatformProcess, BothOutputsLargerThanAPipeAreReadWithoutDeadlock) {
  // Standard error fills first: a reader that finished standard output
  // before looking at standard error would wait forever.
  auto output = run(sh("head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o"));
  EXPECT_EQ(output.status, 0);
  // A million bytes is well beyond the 64 KiB that a Linux pipe holds by default, so the writers
  // block unless both pipes are drained.
  EXPECT_EQ(output.out, std::string(1000000, 'o'));
  EXPECT_EQ(output.err, std::string(1000000, 'e'));

  // A piped standard input is closed, so a reader of it ends.
  EXPECT_EQ(run(Command("/bin/cat").set_stdin(Stdio::Pipe)).status, 0);
  // Streams not piped are not collected.
  auto child = platform::spawn(sh("echo out").set_stdout(Stdio::Null));
  ASSERT_TRUE(child);
  auto nothing = child->wait_with_output(10s);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->status, 0);
  EXPECT_EQ(nothing->out, "");
}

TEST_F(PlatformProcess, AHangingChildIsCutAtTheLimitAndReaped) {
  // "exec" turns the shell itself into the sleeper, so killing this one pid leaves nobody holding
  // the pipe.
  auto child = platform::spawn(sh("echo started; exec sleep 30").set_stdout(Stdio::Pipe));
  ASSERT_TRUE(child);
  const int pid = child->pid();
  const auto start = std::chrono::steady_clock::now();
  auto output = child->wait_with_output(300ms);
  ASSERT_TRUE(output);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // No status means that the limit was reached; what the child had written before that is still
  // returned.
  EXPECT_EQ(output->status, std::nullopt);
  EXPECT_EQ(output->out, "started\n");
  EXPECT_TRUE(process_gone(pid));  // reaped: no zombie left
}

TEST_F(PlatformProcess, AGrandchildHoldingThePipesIsNotWaitedFor) {
  // The background sleep keeps standard output open for 30 seconds. Waiting for end of file would
  // run into the ten seconds that run allows, so the call has to finish when the shell does. The
  // printed pid serves to kill the sleeper afterwards.
  auto output = run(sh("sleep 30 2>/dev/null & echo $!"));
  EXPECT_EQ(output.status, 0);
  const int grandchild = std::stoi(output.out);
  ::kill(grandchild, SIGKILL);
}

TEST_F(PlatformProcess, TerminateDropAndDetach) {
  auto terminated = platform::spawn(Command("/bin/sleep").arg("30"));
  ASSERT_TRUE(terminated);
  // SIGKILL is 9, so the status is 137.
  EXPECT_EQ(terminated->terminate(), 128 + SIGKILL);
  EXPECT_TRUE(process_gone(terminated->pid()));

  int dropped_pid = 0;
  {
    auto dropped = platform::spawn(Command("/bin/sleep").arg("30"));
    ASSERT_TRUE(dropped);
    dropped_pid = dropped->pid();
  }
  EXPECT_TRUE(process_gone(dropped_pid));

  int detached_pid = 0;
  {
    auto detached = platform::spawn(sh("exit 4"));
    ASSERT_TRUE(detached);
    detached_pid = detached->pid();
    detached->detach();
  }
  int status = 0;
  // waitpid can succeed only if detach and the destructor left the child unreaped, and the code 4
  // shows that it was not killed either.
  ASSERT_EQ(::waitpid(detached_pid, &status, 0), detached_pid);  // still ours to reap
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST_F(PlatformProcess, ChildrenGetTheDefaultSigpipeBack) {
  platform::ignore_broken_pipe_signal();
  // An ignored signal stays ignored across exec, so the child would show this bit too if spawn did
  // not reset it. The test proves nothing unless the bit is set here first.
  ASSERT_TRUE(ignores_sigpipe(slurp("/proc/self/status")));
  auto output = run(Command("/bin/cat").arg("/proc/self/status"));
  EXPECT_FALSE(ignores_sigpipe(output.out));
}

// A child inherits what its caller passed on, as an exec would; one handed
// the wait channel outlives this process and keeps only its streams and
// the channel.
TEST_F(PlatformProcess, ChildrenInheritAsAnExecDoesAndAHandedChannelAlone) {
  auto self = platform::current_exe();
  ASSERT_TRUE(self);
  // Both runs start from this one command; the second adds the channel to a copy.
  const Command list = Command(self->string()).set_env(child_modes::LIST_FDS, "1");
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  auto plain = run(list);
  auto handed = run(Command(list).hand_wait_channel());
  ::close(leaked);
  // The added spaces make the search below match whole numbers, so that 5 is not found inside 15.
  const std::string plain_fds = " " + plain.out.substr(0, plain.out.find('\n')) + " ";
  EXPECT_TRUE(plain_fds.starts_with(" 0 1 2 ")) << plain.out;
  EXPECT_NE(plain_fds.find(" " + std::to_string(leaked) + " "), std::string::npos) << plain.out;
  // The three lines are the open descriptors, the value of the channel variable and the target of
  // descriptor 3. The first must be exactly "0 1 2 3", which leaves no room for the leaked one.
  EXPECT_TRUE(handed.out.starts_with("0 1 2 3\n3\npipe:")) << handed.out;
}

// Runs `then` in a forked copy of this process; its wait status.
template <class Then>
int in_forked_child(Then then) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Comes back only when the exec failed. The copy then ends with 100, a status no test expects,
    // and does not carry on with the remaining tests.
    then();
    std::_Exit(100);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(PlatformProcess, ExecReplacesTheProcessAndPassesStatusAndSignalOn) {
  int status = in_forked_child([] { (void)platform::exec(sh("exit 5")); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);

  status = in_forked_child([] { (void)platform::exec(sh("kill -TERM $$")); });
  // exec keeps the process, so the signal arrives as a real signal death and not as the 143 that
  // wait reports for a child.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(PlatformProcess, ExecGivesTheEnvironmentAndDefaultSigpipe) {
  const fs::path report = root / "report";
  // The shell writes the variable, then becomes cat, which appends its own status. Signal settings
  // carry over, so that text shows what exec gave the tool.
  script(root / "bin" / "tool", "echo \"$VIZADI_TEST_X\" > '" + report.string() +
                                    "'; exec /bin/cat /proc/self/status >> '" + report.string() + "'");
  int status = in_forked_child([&] {
    // Done inside the forked copy, so the test program's own setting is not touched.
    platform::ignore_broken_pipe_signal();
    (void)platform::exec(Command("tool").set_env("VIZADI_TEST_X", "set").set_env("PATH", (root / "bin").string()));
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = slurp(report);
  EXPECT_TRUE(text.starts_with("set\n")) << text;
  EXPECT_FALSE(ignores_sigpipe(text));
}

TEST_F(PlatformProcess, AFailedExecReturnsTheErrorAndKeepsSigpipeIgnored) {
  platform::ignore_broken_pipe_signal();
  EXPECT_EQ(platform::exec(Command((root / "missing").string())), std::errc::no_such_file_or_directory);
  // The first command is a path and the second a bare name that has to be searched for; both must
  // return here with the error.
  EXPECT_EQ(platform::exec(Command("vizadi-no-such-tool")), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(ignores_sigpipe(slurp("/proc/self/status")));
}

TEST_F(PlatformProcess, TheRunningExecutableCanBeCopiedAfterItsFileIsGone) {
  auto self = platform::current_exe();
  ASSERT_TRUE(self);
  const fs::path program = root / "program";
  ASSERT_TRUE(platform::copy_file(*self, program));
  // The child waits until this file is gone, so the removal below is its signal to start copying.
  auto child = platform::spawn(Command(program.string()).set_env(child_modes::COPY_SELF, program.string()));
  ASSERT_TRUE(child);
  fs::remove(program);
  // The child gives up with status 2 after about ten seconds, so a file that stayed would fail the
  // test and not hang it.
  EXPECT_EQ(child->wait(), 0);
  // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole executables.
  EXPECT_TRUE(slurp(root / "program.copy") == slurp(*self));
}

}  // namespace
