// A network and archive module that cannot be loaded, here because the
// system refuses the anonymous file it is loaded from: every command that
// needs it fails as a user's error that says what failed.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/self/self_fixture.h"

namespace vizadi::cli {
namespace {

// Runs `run` on a thread of its own whose memfd_create calls with
// MFD_CLOEXEC alone fail with EPERM, as do those of the processes it
// starts; false where no such filter can be set.
bool without_memfd(const std::function<void()>& run) {
#if defined(__x86_64__)
  bool filtered = false;
  std::thread thread([&] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 3),
        // Only the module's file (close-on-exec alone): the program's front
        // makes its own, executable, to start the rest of the program.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + sizeof(std::uint64_t)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MFD_CLOEXEC, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Both hold for this thread alone, and for what it starts.
    filtered =
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
    if (filtered) run();
  });
  thread.join();
  return filtered;
#else
  (void)run;
  return false;
#endif
}

class NetworkModule : public testing::SelfTest {};

TEST_F(NetworkModule, ThatCannotBeLoadedIsAUserErrorThatSaysWhatFailed) {
  install();
  publish_stable();
  const std::string stable = "stable-" + testing::HOST;
  const std::string failure =
      "error: cannot load the network and archive module: memfd_create: Operation not permitted\n";
  struct Case {
    std::string name;
    test_support::Run run;
  };
  const std::vector<Case> cases = {
      {"toolchain install", {.args = {"toolchain", "install", stable}}},
      {"self update", {.args = {"self", "update"}}},
      {"a proxy installing its toolchain", {.name = "velkc", .env = {{"VIZADI_TOOLCHAIN", stable}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::RunResult r;
    if (!without_memfd([&] { r = run(c.run); })) GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(failure)) << r.err;
  }
  // Nothing was left half done: with the module, the install goes through.
  auto r = run({.name = "velkc", .env = {{"VIZADI_TOOLCHAIN", stable}, {"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "velkc 1.2.3 (mock)\n");
}

}  // namespace
}  // namespace vizadi::cli
