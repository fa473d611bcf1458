#include "src/utils/download_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/overloaded.h"
#include "tests/download/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/mock_dist.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
namespace un = vizadi::utils_notification;
using download::DownloadBackend;
using download::testing::parsed;
using download::testing::pattern;
using test_files::slurp;
using test_files::spit;
using namespace vizadi;

// Every notification in order: progress as "length N" and "data N", the
// rest by its text.
struct Recorder {
  std::vector<std::string> seen;
  std::string data;

  UtilsNotifyHandler handler() {
    return [this](const UtilsNotification& n) {
      std::visit(
          base::overloaded{
              [&](const un::DownloadContentLengthReceived& e) { seen.push_back("length " + std::to_string(e.length)); },
              [&](const un::DownloadDataReceived& e) {
                seen.push_back("data " + std::to_string(e.data.size()));
                data.append(reinterpret_cast<const char*>(e.data.data()), e.data.size());
              },
              [&](const auto&) { seen.push_back(message(n)); },
          },
          n);
    };
  }
  bool saw(const std::string& text) const { return std::ranges::find(seen, text) != seen.end(); }
};

std::string sha256_of(const std::string& bytes) {
  utils::Sha256 hasher;
  hasher.update(std::as_bytes(std::span(bytes)));
  return std::move(hasher).finish_hex();
}

std::string backend_notification(DownloadBackend backend) {
  return backend == DownloadBackend::Curl ? "downloading with curl" : "downloading with cpp-httplib";
}

class DownloadFile : public ::testing::TestWithParam<DownloadBackend> {
 protected:
  DownloadFile() {
    if (GetParam() == DownloadBackend::Curl) env.set("VIZADI_USE_CURL", "1");
  }
  Result<> fetch(const std::string& url, const fs::path& path, utils::Sha256* hasher = nullptr, bool resume = false) {
    return utils::download_file(parsed(url), path, hasher, resume, notify);
  }

  test_support::ScopedEnv env;
  test_support::HttpServer server;
  Recorder recorder;
  UtilsNotifyHandler notify = recorder.handler();
  fs::path target = env.root() / "target";
};

TEST(DownloadBackendChoice, PresenceOfTheVariableChoosesCurl) {
  test_support::ScopedEnv env;
  test_support::HttpServer server;
  server.serve("/f", {.body = "x"});
  struct Case {
    const char* what;
    std::optional<std::string> value;
    DownloadBackend backend;
  } cases[] = {{"unset", std::nullopt, DownloadBackend::HttpClient},
               {"empty", "", DownloadBackend::Curl},
               {"0", "0", DownloadBackend::Curl},
               {"not UTF-8", "\xff\xfe", DownloadBackend::Curl}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value)
      env.set("VIZADI_USE_CURL", *c.value);
    else
      env.unset("VIZADI_USE_CURL");
    EXPECT_EQ(utils::download_backend(), c.backend);

    Recorder recorder;
    server.clear_requests();
    auto result = utils::download_file(parsed(server.url("/f")), env.root() / "f", nullptr, false, recorder.handler());
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_GE(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[1], backend_notification(c.backend));
    // The request itself shows which transport sent it: only the HTTP
    // client names itself.
    auto headers = server.requests().at(0).headers;
    EXPECT_EQ(headers["user-agent"].starts_with("cpp-httplib/"), c.backend == DownloadBackend::HttpClient);
  }
}

TEST_P(DownloadFile, SuccessSendsTheNotificationsInOrder) {
  const std::string body = pattern(1000);
  server.serve("/f", {.body = body});
  const std::string url = server.url("/f");
  ASSERT_TRUE(fetch(url, target));
  EXPECT_EQ(slurp(target), body);
  ASSERT_GE(recorder.seen.size(), 5u);
  EXPECT_EQ(recorder.seen[0], "downloading file from: '" + url + "'");
  EXPECT_EQ(recorder.seen[1], backend_notification(GetParam()));
  EXPECT_EQ(recorder.seen[2], "length 1000");
  EXPECT_EQ(recorder.seen.back(), "download finished");
  EXPECT_EQ(recorder.data, body);
}

TEST_P(DownloadFile, ResumedDownloadFeedsTheWholeFileToTheHasher) {
  const std::string body = pattern(100000);
  server.serve("/f", {.body = body});
  spit(target, body.substr(0, 40000));

  utils::Sha256 hasher;
  ASSERT_TRUE(fetch(server.url("/f"), target, &hasher, true));
  EXPECT_EQ(std::move(hasher).finish_hex(), sha256_of(body));
  EXPECT_EQ(slurp(target), body);
  EXPECT_EQ(server.requests().at(0).headers["range"], "bytes=40000-");

  // The partial file's bytes come first, replayed in their own chunks.
  auto resuming = std::ranges::find(recorder.seen, "resuming partial download");
  ASSERT_EQ(resuming - recorder.seen.begin(), 2);
  EXPECT_EQ(resuming[1], "data 32768");
  EXPECT_EQ(resuming[2], "data 7232");
  EXPECT_EQ(resuming[3], "length 100000");
  EXPECT_EQ(recorder.data, body);
}

TEST_P(DownloadFile, MissingResourceIsToldApartFromOtherFailures) {
  struct Case {
    int status;
    bool not_exists;
  } cases[] = {{404, true}, {400, true}, {499, true}, {410, true}, {500, false}, {399, false}, {503, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/s" + std::to_string(c.status);
    server.serve(path, {.status = c.status, .body = "no"});
    recorder = {};
    const std::string url = server.url(path);
    auto result = fetch(url, target);
    ASSERT_FALSE(result);
    const Error& e = result.error();
    EXPECT_EQ(e.kind().get<kind::DownloadNotExists>() != nullptr, c.not_exists) << e.kind().name();
    EXPECT_EQ(e.kind().get<kind::DownloadingFile>() != nullptr, !c.not_exists) << e.kind().name();
    EXPECT_EQ(e.message(), "could not download file from '" + url + "' to '" + target.string() + "'");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "http request returned an unsuccessful status code: " + std::to_string(c.status));
    const auto* converted = dynamic_cast<const Error*>(e.cause());
    ASSERT_NE(converted, nullptr);
    ASSERT_NE(converted->kind().get<kind::Download>(), nullptr);
    EXPECT_FALSE(recorder.saw("download finished"));
    EXPECT_EQ(recorder.seen.at(1), backend_notification(GetParam()));
  }
}

// The error report shows the URL; a password in it must not appear there.
TEST_P(DownloadFile, ErrorTextLeavesOutCredentials) {
  std::string url = server.url("/missing");
  url.insert(url.find("//") + 2, "user:secret@");
  auto result = fetch(url, target);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "could not download file from '" + server.url("/missing") + "' to '" + target.string() + "'");
}

TEST_P(DownloadFile, FileUrls) {
  const fs::path source = env.root() / "source";
  spit(source, "content");
  const std::string base = "file://" + env.root().string();

  ASSERT_TRUE(fetch(base + "/source", target));
  EXPECT_EQ(slurp(target), "content");
  EXPECT_TRUE(recorder.saw("download finished"));

  recorder = {};
  auto missing = fetch(base + "/missing", target);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().kind().get<kind::DownloadNotExists>(), nullptr) << missing.error().message();
  EXPECT_EQ(missing.error().cause()->message(), "file not found");
  EXPECT_FALSE(recorder.saw("download finished"));
}

TEST_P(DownloadFile, OtherFailuresAreDownloadingFile) {
  server.serve("/f", {.body = "x"});
  // The target cannot be created: its directory does not exist.
  auto result = fetch(server.url("/f"), env.root() / "no-dir" / "f");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind().get<kind::DownloadingFile>(), nullptr) << result.error().kind().name();
  EXPECT_FALSE(recorder.saw("download finished"));

  // Nothing listens on the port of a stopped server.
  std::string closed;
  {
    test_support::HttpServer gone;
    closed = gone.url("/f");
  }
  recorder = {};
  auto refused = fetch(closed, target);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().kind().get<kind::DownloadingFile>(), nullptr) << refused.error().kind().name();
}

TEST_P(DownloadFile, HashOfAFreshDownloadAndNoHasherAtAll) {
  const std::string body = pattern(70000);
  server.serve("/f", {.body = body});
  utils::Sha256 hasher;
  ASSERT_TRUE(fetch(server.url("/f"), target, &hasher));
  EXPECT_EQ(std::move(hasher).finish_hex(), test_support::sha256_file(target));

  recorder = {};
  ASSERT_TRUE(fetch(server.url("/f"), target));
  EXPECT_EQ(recorder.data, body);
}

INSTANTIATE_TEST_SUITE_P(Backends, DownloadFile, ::testing::Values(DownloadBackend::Curl, DownloadBackend::HttpClient),
                         download::testing::backend_name);

TEST(Sha256Hex, KnownDigestsAndTheCacheNameRule) {
  EXPECT_EQ(sha256_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(utils::is_sha256_hex(sha256_of("abc")));
  EXPECT_FALSE(utils::is_sha256_hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_FALSE(utils::is_sha256_hex(sha256_of("abc").substr(1)));
  EXPECT_FALSE(utils::is_sha256_hex("../" + sha256_of("abc").substr(3)));
}

}  // namespace
