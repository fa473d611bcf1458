// Texts from a server reach the terminal with their control characters
// written as visible escapes, on both streams; the program's own styling
// still goes out as it is.
#include <string>
#include <vector>

#include "tests/cli/handlers/handler_world.h"

namespace handler_tests {
namespace {

using test_files::put;

// Clears the screen, sets the window title and writes the clipboard.
const std::string CLEAR = "\x1b[2J";
const std::string TITLE = "\x1b]0;owned\x07";
const std::string CLIPBOARD = "\x1b]52;c;b3duZWQ=\x07";
const std::string C1_CSI =
    "\xc2\x9b"
    "31m";  // U+009B, the one-character CSI
const std::string SHOWN_CLEAR = "\\x1b[2J";
const std::string SHOWN_TITLE = "\\x1b]0;owned\\x07";
const std::string SHOWN_CLIPBOARD = "\\x1b]52;c;b3duZWQ=\\x07";
const std::string SHOWN_C1_CSI = "\\x9b31m";

// Any control character but line feed and tab, raw.
bool holds_raw_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

class ControlEscapeTest : public HandlerTest {};

TEST_F(ControlEscapeTest, ManifestTextsAndToolOutputAreEscaped) {
  auto channel = test_support::mock_toolchain(
      "stable", "2024-05-01", HOST,
      {{"bin/velkc.exe", "#!/bin/sh\nprintf 'velkc 1.0.0 \\033]0;owned\\007\\t(mock)\\n'\n", 0755}});
  channel.packages.front().version = "1.0.0" + CLIPBOARD + C1_CSI;
  // An extension: listed, never downloaded.
  channel.packages.push_back({.name = "evil" + TITLE, .version = "1", .builds = {{.target = HOST}}});
  test_support::mock_velk_build(channel).extensions = {{"evil" + TITLE, HOST}};
  publish(channel);
  // The date names the packages' folder: changed in the manifest alone.
  const fs::path manifest = server_root / "dist/channel-velk-stable.toml";
  std::string text = test_files::slurp(manifest);
  const std::string date = "date = \"2024-05-01\"";
  ASSERT_NE(text.find(date), std::string::npos) << text;
  text.replace(text.find(date), date.size(), "date = \"2024-05-01\\u001b[2J\"");
  put(manifest, text);
  test_support::write_sha256_file(manifest);

  auto r = vizadi({"install", "stable", "--no-self-update"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("info: latest update on 2024-05-01" + SHOWN_CLEAR + ", velk version 1.0.0" + SHOWN_CLIPBOARD +
                       SHOWN_C1_CSI + "\n"),
            std::string::npos)
      << r.err;
  // The update summary, with the compiler's own words; a tab stays a tab.
  EXPECT_NE(r.out.find("installed - velkc 1.0.0 " + SHOWN_TITLE + "\t(mock)\n"), std::string::npos) << r.out;
  EXPECT_FALSE(holds_raw_control(r.err)) << r.err;
  EXPECT_FALSE(holds_raw_control(r.out)) << r.out;

  set_settings("default_toolchain = \"stable\"\n");
  for (const Words& listing : std::vector<Words>{{"component", "list"}, {"show"}}) {
    SCOPED_TRACE(listing.front());
    r = vizadi(listing);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(holds_raw_control(r.out)) << r.out;
  }
  r = vizadi({"component", "list"});
  EXPECT_NE(r.out.find("evil" + SHOWN_TITLE + "-" + HOST + "\n"), std::string::npos) << r.out;
}

TEST_F(ControlEscapeTest, ATarEntryNameInAnErrorIsEscapedAfterTheStyledPrefix) {
  auto channel = test_support::mock_toolchain("stable", "2024-05-01", HOST, {{TITLE + "/../../escape", "", 0644}});
  publish(channel);
  auto r = run({.args = {"install", "stable", "--no-self-update"}, .stderr_console = true});
  EXPECT_EQ(r.exit_code, 1);
  // The prefix keeps its styling; the entry's name is shown, not obeyed.
  EXPECT_NE(r.console.find("error: \x1b[0m"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(SHOWN_TITLE + "/.."), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find(TITLE), std::string::npos) << r.console;
}

TEST_F(ControlEscapeTest, TheReleaseVersionIsEscaped) {
  const fs::path updates = runner.root() / "updates";
  // TOML writes the control characters as escapes of its own.
  put(updates / "release-stable.toml", "schema-version = \"1\"\nversion = \"9.0\\u001b]0;owned\\u0007\"\n");
  // Self-installed, as far as the update looks.
  put(runner.tolva_home() / "bin/vizadi.exe", "the program");
  auto r = run({.args = {"self", "update"}, .env = {{"VIZADI_UPDATE_ROOT", "file://" + updates.string()}}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("9.0" + SHOWN_TITLE), std::string::npos) << r.err;
  EXPECT_FALSE(holds_raw_control(r.err)) << r.err;
}

}  // namespace
}  // namespace handler_tests
