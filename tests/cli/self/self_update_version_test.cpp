// A release file's version goes into the installer's URL only when it is a
// plain version text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/self/self_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

using test_files::names_in;

class SelfUpdateVersion : public testing::SelfTest {};

TEST_F(SelfUpdateVersion, AVersionThatIsNoPlainVersionTextIsRefusedBeforeAnyDownload) {
  install();
  test_support::HttpServer server;
  // Each text would bend the URL it is put into or is not plain ASCII. "../../outside" climbs out
  // of the archive folder, "?" and "#" would cut the path short, and "%2f" is an encoded slash. A
  // leading dot or hyphen and a double dot are refused as well.
  const std::vector<std::string> refused = {"../../outside", "",     "..",    "1..2",  ".1.0", "-1.0",       "1.0/../x",
                                            "1.0%2f..",      "1.0 ", "1.0?x", "1.0#x", "v1:2", "1.0\xC3\xA9"};
  for (const std::string& version : refused) {
    SCOPED_TRACE(version);
    server.clear_requests();
    server.serve("/release-stable.toml", {.body = "schema-version = \"1\"\nversion = \"" + version + "\"\n"});
    auto r = run({.args = {"self", "update"}, .env = {{"VIZADI_UPDATE_ROOT", server.url("")}}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "info: checking for self-updates\nerror: invalid version '" + version + "' in vizadi release file\n");
    const auto requests = server.requests();
    // The release file is the one request allowed. The log is cleared in each round, so the count
    // belongs to this version alone.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/release-stable.toml");
    // Twelve is the number of files install leaves here, so a change to what it installs changes
    // this number.
    EXPECT_EQ(names_in(bin()).size(), 12u) << "nothing new in the bin folder";
  }

  // Plain texts pass, lower and with build data too, and the installer is
  // asked for under them.
  for (const std::string version : {"0.9.0-beta.1+build.5", "2024.01.01", "A1"}) {
    SCOPED_TRACE(version);
    server.clear_requests();
    server.serve("/release-stable.toml", {.body = "schema-version = \"1\"\nversion = \"" + version + "\"\n"});
    auto r = run({.args = {"self", "update"}, .env = {{"VIZADI_UPDATE_ROOT", server.url("")}}});
    // The server has no checksum file, so an accepted version still fails, but only after the
    // second request has shown the URL built from it.
    EXPECT_EQ(r.exit_code, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << r.err;
    EXPECT_EQ(requests[1].target, "/archive/" + version + "/" + testing::HOST + "/vizadi-init.exe.sha256");
  }
}

}  // namespace
}  // namespace vizadi::cli
