#include "download/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/panic.h"
#include "download/messages.h"
#include "platform/fault.h"
#include "tests/download/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace download {
namespace {

using testing::EventLog;
using testing::parsed;
using testing::pattern;

using test_files::slurp;
using test_files::spit;

class DownloadToPath : public ::testing::TestWithParam<DownloadBackend> {
 protected:
  DownloadToPath() { spit(source_, content_); }

  DownloadResult<> download(bool resume, const DownloadCallback& callback) {
    return download_to_path(GetParam(), parsed("file://" + source_.string()), target_, resume, callback);
  }

  test_support::ScopedEnv env_;
  std::string content_ = pattern(100000);
  std::filesystem::path source_ = env_.root() / "source";
  std::filesystem::path target_ = env_.root() / "target";
};

TEST_P(DownloadToPath, ResumeReplaysThePartialFileAndAppendsTheRest) {
  struct Case {
    const char* name;
    std::optional<std::size_t> partial;  // none: no file at the path
    bool callback;
    std::vector<std::string> replay;  // events before the back end's
  } cases[] = {
      {"missing", std::nullopt, true, {}},
      {"empty", 0, true, {"resuming"}},
      {"70000 bytes", 70000, true, {"resuming", "data 32768", "data 32768", "data 4464"}},
      {"70000 bytes, no callback", 70000, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target_);
    if (c.partial) spit(target_, content_.substr(0, *c.partial));
    EventLog log;
    auto result = download(true, c.callback ? log.callback() : DownloadCallback());
    ASSERT_TRUE(result) << result.error().message();
    // The back end continued after the partial bytes, not from the start.
    EXPECT_TRUE(testing::same_bytes(slurp(target_), content_));
    if (!c.callback) continue;
    ASSERT_GE(log.events.size(), c.replay.size());
    EXPECT_EQ(std::vector(log.events.begin(), log.events.begin() + c.replay.size()), c.replay);
    // Replay and transfer together cover the whole file, as a hash needs.
    EXPECT_TRUE(testing::same_bytes(log.data, content_));
  }
}

TEST_P(DownloadToPath, CallbackErrorDuringReplayStopsBeforeAnyRequest) {
  test_support::HttpServer server;
  server.serve("/file", {.body = content_});
  spit(target_, content_.substr(0, 1000));
  const base::ErrorObject* cause = nullptr;
  auto result = download_to_path(
      GetParam(), parsed(server.url("/file")), target_, true, [&](const DownloadEvent& event) -> DownloadResult<> {
        if (!std::holds_alternative<event::DataReceived>(event)) return {};
        DownloadError error(kind::Msg{"stop"}, base::boxed(base::IoError(std::error_code())));
        cause = error.cause();
        return std::unexpected(std::move(error));
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "stop");
  EXPECT_EQ(result.error().cause(), cause);  // the very error, not a copy
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(testing::same_bytes(slurp(target_), content_.substr(0, 1000)));
}

// Panics reach the caller as themselves: one of the callback, and one of the
// back end (a download started inside another's callback, which libcurl's
// back end refuses).
TEST_P(DownloadToPath, PanicsReachTheCaller) {
  std::size_t events = 0;
  try {
    (void)download(false, [&](const DownloadEvent&) -> DownloadResult<> {
      ++events;
      base::panic("boom");
    });
    ADD_FAILURE() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.message(), "boom");
  }
  EXPECT_EQ(events, 1u);  // the transfer stopped at once

  if (GetParam() != DownloadBackend::Curl) return;
  try {
    (void)download(false, [&](const DownloadEvent&) -> DownloadResult<> {
      return download_to_path(GetParam(), parsed("file://" + source_.string()), env_.root() / "inner", false, {});
    });
    ADD_FAILURE() << "no panic";
  } catch (const base::Panic& p) {
    EXPECT_EQ(p.message(), "a libcurl download started inside another on the same thread");
  }
}

TEST_P(DownloadToPath, FreshDownloadReplacesALongerFileWhole) {
  spit(target_, pattern(250000));
  auto result = download(false, {});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(testing::same_bytes(slurp(target_), content_));
}

TEST_P(DownloadToPath, FailedWriteStopsTheTransferBeforeTheCallback) {
  // /dev/full refuses every write, for root too.
  EventLog log;
  auto result = download_to_path(GetParam(), parsed("file://" + source_.string()), "/dev/full", false, log.callback());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), text::unable_to_write);
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_TRUE(log.data.empty());
}

TEST_P(DownloadToPath, TargetThatCannotBeCreatedIsNamedByTheStep) {
  auto missing_dir = env_.root() / "no" / "such";
  for (bool resume : {false, true}) {
    auto result = download_to_path(GetParam(), parsed("file://" + source_.string()), missing_dir, resume, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), resume ? text::error_opening_file : text::error_creating_file);
  }
}

// Failures root cannot provoke, injected at the one platform step they hit.
TEST_P(DownloadToPath, FailingFileStepsAreNamedOrSkippedAsTheyMatter) {
  namespace fault = platform::fault;
  const std::string old_bytes = pattern(1000).replace(0, 3, "old");
  const std::string io_text = base::IoError(std::error_code(EIO, std::system_category())).message();  // kind Io
  struct Case {
    const char* name;
    fault::Op op;
    bool resume;
    std::optional<std::string> message;  // none: the download succeeds
    std::string file_after;              // what the target holds afterwards
  } cases[] = {
      {"final flush", fault::Op::Sync, false, text::unable_to_sync, content_},
      {"reading the partial file", fault::Op::Read, true, io_text, old_bytes},
      // An unreadable partial file means a fresh download: none of its bytes stay.
      {"opening the partial file for reading", fault::Op::Open, true, std::nullopt, content_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(target_, old_bytes);
    EventLog log;
    DownloadResult<> result;
    {
      fault::Scoped failing(c.op, EIO);
      result = download(c.resume, log.callback());
    }
    if (!c.message) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_TRUE(log.events.empty() || log.events.front() != "resuming");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), *c.message);
    }
    EXPECT_TRUE(testing::same_bytes(slurp(target_), c.file_after));
  }
}

TEST_P(DownloadToPath, InterruptedTransferIsResumedAfterItsLastByte) {
  test_support::HttpServer server;
  server.serve("/cut", {.body = content_, .close_after_bytes = 30000});
  server.serve("/file", {.body = content_});
  auto cut = download_to_path(GetParam(), parsed(server.url("/cut")), target_, false, {});
  ASSERT_FALSE(cut);
  EXPECT_TRUE(testing::same_bytes(slurp(target_), content_.substr(0, 30000)));

  EventLog log;
  auto resumed = download_to_path(GetParam(), parsed(server.url("/file")), target_, true, log.callback());
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_TRUE(testing::same_bytes(slurp(target_), content_));
  EXPECT_EQ(log.lengths(), std::vector<std::string>{"length 100000"});
  EXPECT_EQ(server.requests().back().headers["range"], "bytes=30000-");
}

// A slow server's bytes reach the file as they arrive, not when a piece is
// full: a transfer cut short (as by a kill) keeps all that was sent.
TEST_P(DownloadToPath, TrickledBytesReachTheFileWhileTheyArrive) {
  test_support::HttpServer server;
  const std::size_t sent = 3000;
  server.serve("/slow", {.body = content_,
                         .trickle_bytes = 600,
                         .trickle_every = std::chrono::milliseconds(200),
                         .stall_after_bytes = sent,
                         .stall_for = std::chrono::seconds(30)});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::duration> arrivals;
  std::size_t received = 0;
  auto result = download_to_path(GetParam(), parsed(server.url("/slow")), target_, false,
                                 [&](const DownloadEvent& event) -> DownloadResult<> {
                                   const auto* data = std::get_if<event::DataReceived>(&event);
                                   if (data == nullptr) return {};
                                   arrivals.push_back(std::chrono::steady_clock::now() - start);
                                   received += data->data.size();
                                   if (received < sent) return {};
                                   return std::unexpected(DownloadError(kind::Msg{"cut"}));
                                 });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "cut");
  EXPECT_TRUE(testing::same_bytes(slurp(target_), content_.substr(0, sent)));
  // The last piece left the server after 800 ms; the first had long arrived.
  ASSERT_GE(arrivals.size(), 2u);
  EXPECT_LT(arrivals.front(), std::chrono::milliseconds(600));
  EXPECT_LT(arrivals.back(), std::chrono::seconds(5));
}

// A limited download never writes a byte beyond its limit, whether the
// server declares its length or not; a resumed part counts.
TEST_P(DownloadToPath, LimitedDownloadStopsBeforeTheLimitIsPassed) {
  test_support::HttpServer server;
  server.serve("/declared", {.body = content_});
  server.serve("/undeclared", {.body = content_, .send_content_length = false});
  const std::string too_large = fmt::format(text::larger_than_limit, 40000);
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::size_t> partial;
    std::uint64_t limit;
    bool ok;
  } cases[] = {
      {"declared length over the limit", "/declared", std::nullopt, 40000, false},
      {"no declared length", "/undeclared", std::nullopt, 40000, false},
      {"resumed part counts", "/declared", 30000, 40000, false},
      {"exactly the limit", "/declared", std::nullopt, content_.size(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(target_);
    if (c.partial) spit(target_, content_.substr(0, *c.partial));
    auto result = download_to_path(GetParam(), parsed(server.url(c.path)), target_, c.partial.has_value(), {}, c.limit);
    EXPECT_EQ(result ? "" : result.error().message(), c.ok ? "" : too_large);
    EXPECT_LE(std::filesystem::file_size(target_), c.limit);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, DownloadToPath,
                         ::testing::Values(DownloadBackend::Curl, DownloadBackend::HttpClient), testing::backend_name);

}  // namespace
}  // namespace download
