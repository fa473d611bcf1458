// Reading a channel manifest as large as its download may be costs at most
// ten times its size at its peak, whatever the document holds: each is read
// in a process of its own whose address space may grow by no more than that.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "src/utils/download_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;

constexpr std::size_t SIZE = utils::MANIFEST_MAX_SIZE;
const std::string TOP = "manifest-version = \"2\"\ndate = \"2024-05-01\"\n";
const std::string REFUSED = "document holds too many values for its size";

// What reading the file as the program reads a manifest ended with, in a
// fresh process whose address space may grow by ten times the file's size:
// "read", the TOML reader's reason or the error's message, or "out of
// memory".
std::string read_within_ten_times(const fs::path& file) {
  platform::Command command(READ_MANIFEST);
  command.arg(file.string()).arg("10").set_stdout(platform::Stdio::Pipe);
  auto child = platform::spawn(command);
  if (!child) return "not started: " + child.error().message();
  auto output = child->wait_with_output(std::chrono::seconds(60));
  if (!output) return "not waited for: " + output.error().message();
  if (output->status != 0) return "ended with " + std::to_string(output->status.value_or(-1));
  if (output->out.ends_with('\n')) output->out.pop_back();
  return output->out;
}

// `unit(i)` again and again, between head and tail, up to the cap's size.
template <class Unit>
std::string filled(std::string head, Unit unit, const std::string& tail = "") {
  for (std::size_t i = 0;; ++i) {
    std::string next = unit(i);
    if (head.size() + next.size() + tail.size() > SIZE) break;
    head += next;
  }
  return head + tail;
}

std::string repeated(const std::string& head, const std::string& unit, const std::string& tail = "") {
  return filled(
      head, [&](std::size_t) { return unit; }, tail);
}

// A manifest of the shape the server writes, with packages for many
// targets, each with its tarballs and, for "velk", its components.
std::string real_like() {
  const std::string hash(64, 'a');
  return filled(TOP, [&](std::size_t p) {
    std::string text;
    const std::string pkg = "package" + std::to_string(p);
    text += "[pkg." + pkg + "]\nversion = \"1.80.0 (abcdef012 2024-05-01)\"\n";
    for (int t = 0; t < 60; ++t) {
      const std::string target = "x86_64-unknown-target" + std::to_string(t);
      const std::string url = "https://static.example.org/dist/2024-05-01/" + pkg + "-1.80.0-" + target;
      text += "[pkg." + pkg + ".target." + target + "]\navailable = true\nurl = \"" + url + ".tar.gz\"\nhash = \"" +
              hash + "\"\nxz_url = \"" + url + ".tar.xz\"\nxz_hash = \"" + hash + "\"\n";
      for (int c = 0; p % 4 == 0 && c < 10; ++c)
        text += "[[pkg." + pkg + ".target." + target + ".components]]\npkg = \"package" + std::to_string(p + 1) +
                "\"\ntarget = \"" + target + "\"\n";
    }
    return text;
  });
}

TEST(ManifestMemory, ReadingCostsAtMostTenTimesTheSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory leaves no address-space limit to test with";
#endif
  test_support::ScopedEnv env;
  const fs::path file = env.root() / "channel-velk-stable.toml";
  auto number = [](std::size_t i) { return std::to_string(i); };
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;
  };
  // Small values close together are refused before they are read; spread
  // out just enough to be read, they still cost no more.
  const std::string blanks(20, ' ');
  const std::vector<Case> cases = {
      {"arrays", repeated(TOP + "a = [", "[],", "]\n"), REFUSED},
      {"inline tables", repeated(TOP + "a = [", "{},", "]\n"), REFUSED},
      {"integers", repeated(TOP + "a = [", "1,", "]\n"), REFUSED},
      {"strings", repeated(TOP + "a = [", "\"\",", "]\n"), REFUSED},
      {"keys", filled(TOP, [&](std::size_t i) { return "k" + number(i) + "=1\n"; }), REFUSED},
      {"dotted keys", filled(TOP, [&](std::size_t i) { return "k" + number(i) + ".a.b=1\n"; }), REFUSED},
      {"tables", filled(TOP, [&](std::size_t i) { return "[t" + number(i) + "]\n"; }), REFUSED},
      {"arrays of tables", repeated(TOP, "[[a]]\n"), REFUSED},
      {"packages", filled(TOP, [&](std::size_t i) { return "[pkg.p" + number(i) + "]\n"; }), REFUSED},
      {"components", repeated(TOP + "[pkg.velk.target.x]\navailable = true\ncomponents = [", "{pkg=\"velk\"},", "]\n"),
       REFUSED},
      {"spread arrays", repeated(TOP + "a = [", "[]," + blanks, "]\n"), "read"},
      {"spread inline tables", repeated(TOP + "a = [", "{}," + blanks, "]\n"), "read"},
      {"spread keys", filled(TOP, [&](std::size_t i) { return "k" + number(i) + "=1" + blanks + "\n"; }), "read"},
      {"spread tables", filled(TOP, [&](std::size_t i) { return "[t" + number(i) + "]" + blanks + "\n"; }), "read"},
      {"spread arrays of tables",
       filled(TOP, [&](std::size_t i) { return "[[a" + number(i) + "]]" + blanks + blanks + "\n"; }), "read"},
      {"real", real_like(), "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_files::put(file, c.text);
    const std::string outcome = read_within_ten_times(file);
    if (c.outcome == REFUSED)
      EXPECT_TRUE(outcome.starts_with(REFUSED + " at line ")) << outcome;
    else
      EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
