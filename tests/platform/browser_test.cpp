#include "platform/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::put;
using test_files::slurp;

class PlatformBrowser : public ::testing::Test {
 protected:
  // An opener on PATH that records each argument as a line, then exits
  // with `status`.
  void fake_opener(int status) {
    const fs::path opener = bin / "xdg-open";
    put(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\nexit " +
                    std::to_string(status) + "\n");
    ::chmod(opener.c_str(), 0755);
  }

  test_support::ScopedEnv env;
  fs::path root = env.root();
  fs::path bin = root / "bin";
  fs::path record = root / "record";
  fs::path pwned = root / "pwned";

  void SetUp() override { env.set("PATH", bin.string()); }
};

TEST_F(PlatformBrowser, ThePathReachesTheOpenerAsOneArgumentUntouched) {
  fake_opener(0);
  const fs::path page = root / ("doc $(touch " + pwned.string() + ") `touch " + pwned.string() + "`; \"q\" 'x' *.html");
  EXPECT_TRUE(platform::open_in_browser(page));
  EXPECT_EQ(slurp(record), page.string() + "\n");
  EXPECT_FALSE(fs::exists(pwned));

  // A relative path is never read as an option.
  EXPECT_TRUE(platform::open_in_browser("-help.html"));
  EXPECT_EQ(slurp(record), "./-help.html\n");
}

TEST_F(PlatformBrowser, AFailingOrMissingOpenerIsAFailure) {
  EXPECT_FALSE(platform::open_in_browser(root / "index.html"));  // none on PATH
  fake_opener(3);
  EXPECT_FALSE(platform::open_in_browser(root / "index.html"));
  EXPECT_EQ(slurp(record), (root / "index.html").string() + "\n");  // it did run
}

}  // namespace
