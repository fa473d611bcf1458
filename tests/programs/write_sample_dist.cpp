// Writes the sample distribution of the main job (scripts/main-job): the
// stable channel for the host triple that the installer picks on this
// machine, whose velkc is a shell script that prints one version line,
// served from its folder through file: URLs.
//
// Arguments: the folder (made when missing), the version line.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "src/dist/names.h"
#include "tests/support/mock_dist.h"

namespace {

// The text as one single-quoted shell word.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <version line>\n", argv[0]);
    return 2;
  }
  try {
    const auto root = std::filesystem::absolute(argv[1]);
    const std::string velkc = "#!/bin/sh\necho " + shell_quoted(argv[2]) + "\n";
    const std::string triple = vizadi::dist::detect_host_triple().value_or(std::string(vizadi::dist::BUILD_TRIPLE));
    test_support::write_mock_channel(
        root, test_support::mock_toolchain("stable", "2024-05-01", triple, {{"bin/velkc.exe", velkc, 0755}}),
        "file://" + root.string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
