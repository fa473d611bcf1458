#include "download/url.h"

#include <gtest/gtest.h>

namespace download {
namespace {

TEST(Url, ParsesPartsAndLowersHost) {
  auto url = Url::parse("HTTP://User:Pw@Example.COM:8443/a/b?c=d");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->user(), "User");
  EXPECT_EQ(url->password(), "Pw");
  EXPECT_EQ(url->path_and_query(), "/a/b?c=d");
  // The user name and password are dropped, while the port stays.
  EXPECT_EQ(url->redacted(), "http://example.com:8443/a/b?c=d");
}

TEST(Url, RefusesTextThatIsNoUrl) {
  using namespace std::string_view_literals;
  for (std::string_view text : {""sv, "no scheme here"sv, "http://[::1/"sv, "http://a\0b"sv})
    EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, TextThatMayNotParseLosesItsCredentials) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://user:sekret@bad host/a", "http://bad host/a"},
      {"http://user:se@kret@host:1/a@b", "http://host:1/a@b"},
      {"user:sekret@host/a", "host/a"},
      {"http://host/a@b//c@d", "http://host/a@b//c@d"},
      {"file:///tmp/a@b", "file:///tmp/a@b"},
      {"not a url", "not a url"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted_url_text(c.text), c.shown) << c.text;
  // The same rule as a parsed URL's.
  auto url = Url::parse("http://user:pw@example.com/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(redacted_url_text(url->as_str()), url->redacted());
}

TEST(Url, FileUrlsMapToLocalPaths) {
  struct Case {
    const char* url;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {"file:///tmp/a%20b", "/tmp/a b"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"http://host/tmp/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->to_file_path(), c.path) << c.url;
  }
  // Another host is never a local file: libcurl refuses such a URL outright.
  auto remote = Url::parse("file://elsewhere/tmp/x");
  EXPECT_TRUE(!remote || !remote->to_file_path());
}

TEST(Url, JoinsRedirectReferences) {
  auto base = Url::parse("http://127.0.0.1:81/a/b");
  ASSERT_TRUE(base);
  // A relative reference replaces the last path segment, so /a/b with c gives /a/c.
  EXPECT_EQ(base->join("c")->as_str(), "http://127.0.0.1:81/a/c");
  EXPECT_EQ(base->join("/d")->as_str(), "http://127.0.0.1:81/d");
  EXPECT_EQ(base->join("http://127.0.0.1:82/e")->as_str(), "http://127.0.0.1:82/e");
}

}  // namespace
}  // namespace download
