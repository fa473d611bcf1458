// The program file as a static front: it loads nothing at its start, and
// every run it hands to the inner program arrives as it came; a hand-over
// that cannot be made is the user's error. Without a front (the sanitizer
// build) there is nothing here to test.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/self/self_fixture.h"
#include "tests/support/runner.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using test_files::put;
using test_files::slurp;

#ifdef VIZADI_HAS_FRONT
constexpr bool FRONT = true;
#else
constexpr bool FRONT = false;
#endif

std::string file_bytes(const fs::path& path, std::size_t limit = std::string::npos) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::min<std::size_t>(limit, fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Outcome {
  int status = -1;  // the wait status
  std::string out;
  std::string err;
};

// Starts the built program as `argv` in the runner's world, with the
// runner's homes, and with `descriptor` open (not close-on-exec) at 7 and
// the limit on open descriptors at `open_files` when they are given.
Outcome start(const test_support::Runner& runner, std::vector<std::string> argv,
              std::optional<int> descriptor = std::nullopt, std::optional<rlim_t> open_files = std::nullopt) {
  const fs::path program = runner.bin() / argv[0];
  if (!fs::exists(program)) fs::create_hard_link(VIZADI_BINARY, program);
  argv[0] = program.string();
  std::vector<std::string> env = {"HOME=" + runner.home().string(),
                                  "USERPROFILE=" + runner.home().string(),
                                  "VIZADI_HOME=" + runner.vizadi_home().string(),
                                  "TOLVA_HOME=" + runner.tolva_home().string(),
                                  "TMPDIR=" + (runner.root() / "tmp").string(),
                                  "PATH=/usr/bin:/bin",
                                  "MARK=kept as it was"};
  std::vector<char*> args, vars;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& v : env) vars.push_back(v.data());
  vars.push_back(nullptr);
  const fs::path out = runner.root() / "out", err = runner.root() / "err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(runner.root().c_str()) != 0) ::_exit(120);
    ::close(o);
    ::close(e);
    if (descriptor && ::dup2(*descriptor, 7) < 0) ::_exit(121);
    // Nothing above the standard streams and the given descriptor.
    for (int fd = 3; fd < 1024; ++fd)
      if (!(descriptor && fd == 7)) ::close(fd);
    const rlimit limit{open_files.value_or(1024), open_files.value_or(1024)};
    if (open_files && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(122);
    ::execve(args[0], args.data(), vars.data());
    ::_exit(123);
  }
  Outcome outcome;
  ::waitpid(pid, &outcome.status, 0);
  outcome.out = slurp(out);
  outcome.err = slurp(err);
  return outcome;
}

TEST(Front, LoadsNothingAtItsStart) {
  if (!FRONT) GTEST_SKIP() << "built without a front";
  const std::string image = file_bytes(VIZADI_BINARY, 1 << 16);  // the headers
  ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr), image.size());
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof(Elf64_Phdr), sizeof segment);
    EXPECT_NE(segment.p_type, PT_INTERP) << "the program has an interpreter";
    EXPECT_NE(segment.p_type, PT_DYNAMIC) << "the program loads shared libraries";
  }
}

// `vizadi run` is the inner program's: its tool sees the arguments, the
// environment and the descriptors that the front was started with, and
// none of the front's own; the tool's status comes back.
TEST(Front, HandsOverArgumentsEnvironmentAndDescriptors) {
  if (!FRONT) GTEST_SKIP() << "built without a front";
  test_support::Runner runner;
  const fs::path toolchain = runner.root() / "custom";
  put(toolchain / "bin" / "velkc.exe",
      "#!/bin/sh\n"
      "for a in \"$@\"; do echo \"arg <$a>\"; done\n"
      "echo \"MARK <$MARK>\"\n"
      "for fd in /proc/$$/fd/*; do echo \"fd ${fd##*/} $(readlink \"$fd\")\"; done\n"
      "exit 7\n");
  fs::permissions(toolchain / "bin" / "velkc.exe", fs::perms(0755));
  fs::create_directories(toolchain / "lib");
  const Outcome linked = start(runner, {"vizadi", "toolchain", "link", "custom", toolchain.string()});
  ASSERT_EQ(linked.status, 0) << linked.err;

  const fs::path marker = runner.root() / "jobserver";
  put(marker, "");
  const int fd = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const Outcome r = start(runner, {"vizadi", "run", "custom", "velkc", "two words", "", "+x"}, fd);
  ::close(fd);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 7) << r.err;
  EXPECT_NE(r.out.find("arg <two words>\narg <>\narg <+x>\nMARK <kept as it was>\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fd 7 " + marker.string() + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find((runner.bin() / "vizadi").string()), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("memfd"), std::string::npos) << r.out;
}

// No descriptor for the front's own file: status 1 and the step that
// failed, nothing else done.
TEST(Front, HandOverThatFailsIsTheUsersError) {
  if (!FRONT) GTEST_SKIP() << "built without a front";
  test_support::Runner runner;
  const Outcome r = start(runner, {"vizadi", "show"}, std::nullopt, 3);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_EQ(r.err,
            "error: could not start the rest of vizadi: open /proc/self/exe failed\n"
            "info: caused by: Too many open files (os error 24)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(runner.vizadi_home()));
}

// The hand-over holds one descriptor at a time, each closed before the
// inner program starts.
TEST(Front, HandOverNeedsOneDescriptorToSpare) {
  if (!FRONT) GTEST_SKIP() << "built without a front";
  test_support::Runner runner;
  const Outcome r = start(runner, {"vizadi", "--version"}, std::nullopt, 4);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("vizadi ")) << r.out;
  EXPECT_EQ(r.err, "");
}

class FrontInstall : public testing::SelfTest {};

// The inner program's running executable is the file the user ran.
TEST_F(FrontInstall, InstallsTheFileThatRan) {
  install();
  EXPECT_TRUE(file_bytes(program()) == file_bytes(VIZADI_BINARY));
  expect_installed();
}

}  // namespace
}  // namespace vizadi::cli
