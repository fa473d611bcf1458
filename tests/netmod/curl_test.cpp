// What only the libcurl back end does: its reused per-thread handle and its
// reading of header lines.
#include "netmod/curl.h"

#include <gtest/gtest.h>

#include "base/panic.h"
#include "netmod/content_length.h"
#include "tests/download/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"

namespace download {
namespace {

using testing::EventLog;
using testing::parsed;
using testing::pattern;

class Curl : public ::testing::Test {
 protected:
  DownloadResult<> fetch(const std::string& url, std::uint64_t offset = 0) {
    return curl_download(parsed(url), offset, log_.callback());
  }

  test_support::ScopedEnv env_;
  test_support::HttpServer server_;
  EventLog log_;
};

TEST_F(Curl, ReusedHandleForgetsTheLastOffsetButKeepsTheConnection) {
  server_.serve("/file", {.body = pattern(6000)});
  ASSERT_TRUE(fetch(server_.url("/file"), 5000));
  log_ = {};
  ASSERT_TRUE(fetch(server_.url("/file")));
  EXPECT_TRUE(testing::same_bytes(log_.data, pattern(6000)));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers["range"], "bytes=5000-");
  EXPECT_FALSE(requests[1].headers.contains("range"));
  EXPECT_EQ(server_.connections_accepted(), 1u);
}

TEST_F(Curl, EveryResponseOfARedirectAnnouncesItsLength) {
  server_.redirect("/old", "/file");
  server_.serve("/file", {.body = pattern(3000)});
  ASSERT_TRUE(fetch(server_.url("/old")));
  EXPECT_EQ(log_.lengths(), (std::vector<std::string>{"length 0", "length 3000"}));
}

TEST_F(Curl, DownloadInsideADownloadOnOneThreadIsAnInvariantFailure) {
  server_.serve("/file", {.body = "x"});
  auto inner = [&](const DownloadEvent&) -> DownloadResult<> { return fetch(server_.url("/file")); };
  EXPECT_THROW((void)curl_download(parsed(server_.url("/file")), 0, inner), base::Panic);
  // The handle is back in its slot afterwards.
  EXPECT_TRUE(fetch(server_.url("/file")));
}

// A URL from a manifest reaches no protocol but file, http and https, even
// where libcurl could speak it.
TEST_F(Curl, OtherProtocolsAreNeverSpoken) {
  for (const char* scheme : {"dict", "ldap", "smb", "gopher", "ftp", "telnet", "tftp"}) {
    SCOPED_TRACE(scheme);
    auto result = fetch(std::string(scheme) + "://127.0.0.1:" + std::to_string(server_.port()) + "/x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "error during download");
  }
  EXPECT_EQ(server_.connections_accepted(), 0u);
}

TEST(ContentLength, HeaderLineRule) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"Content-Length: 1234\r\n", 1234},
      {"CONTENT-LENGTH: 1234\r\n", 1234},
      {"content-length:  1234 \r\n", 1234},
      {"Content-Length: +1234\r\n", 1234},
      {"Content-Length: 18446744073709551615\r\n", 18446744073709551615u},
      {"Content-Length:1234\r\n", std::nullopt},
      {"Content-Length: 12a\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length: 18446744073709551616\r\n", std::nullopt},
      {"Content-Length: 12\xff\r\n", std::nullopt},
      {"X-Content-Length: 5\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_length_from_header_line(c.line), c.length) << c.line;
  // The header's value alone, as the HTTP-client back end reads it: no trimming.
  EXPECT_EQ(parse_content_length("+500"), 500u);
  EXPECT_EQ(parse_content_length(" 500"), std::nullopt);
  EXPECT_EQ(parse_content_length("+"), std::nullopt);
}

TEST_F(Curl, LengthEventCountsTheOffset) {
  server_.serve("/file", {.body = pattern(1334)});
  ASSERT_TRUE(fetch(server_.url("/file"), 100));
  EXPECT_EQ(log_.lengths(), std::vector<std::string>{"length 1334"});
}

}  // namespace
}  // namespace download
