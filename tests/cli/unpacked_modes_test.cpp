// The modes of installed files end to end: a package's permission bits
// less the umask of the installing run, and never writable by others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

class UnpackedModes : public HandlerTest {};

TEST_F(UnpackedModes, AreTheEntrysBitsLessTheUmaskWithoutOthersWrite) {
  // Archives made on some systems carry 0777 and 0666 for every file.
  const std::vector<unsigned> entry_modes = {0777, 0666, 0755, 0644, 0444, 0757};
  std::vector<test_support::MockFile> files = {{"bin/velkc.exe", VELKC, 0755}};
  for (unsigned mode : entry_modes) files.push_back({"lib/f" + std::to_string(mode), "x", mode});
  publish(test_support::mock_toolchain("stable", "2024-05-01", HOST, files));

  struct Case {
    unsigned umask;
    std::vector<unsigned> want;  // by entry_modes
  };
  const Case cases[] = {
      {022, {0755, 0644, 0755, 0644, 0444, 0755}},
      {000, {0775, 0664, 0755, 0644, 0444, 0755}},
      {077, {0700, 0600, 0700, 0600, 0400, 0700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    auto r = run({.args = {"default", "stable"}, .umask = c.umask});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (std::size_t i = 0; i < entry_modes.size(); ++i)
      EXPECT_EQ(mode_of(toolchain_dir(STABLE) / ("lib/f" + std::to_string(entry_modes[i]))), c.want[i])
          << "entry mode 0" << std::oct << entry_modes[i];
    ASSERT_EQ(vizadi({"toolchain", "uninstall", "stable"}).exit_code, 0);
  }
}

}  // namespace
}  // namespace handler_tests
