#pragma once
// What the distribution tests share: a scoped world with a loopback server,
// a temporary-file configuration, a download directory, a recording
// notification handler and the DownloadCfg that lends them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "src/dist/download_cfg.h"
#include "src/notifications.h"
#include "src/temp.h"
#include "tests/support/http_server.h"
#include "tests/support/mock_dist.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace dist_tests {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::spit;

using test_files::put;

// The files directly in a directory, by name; none when it is missing.
inline std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class DistTest : public ::testing::Test {
 protected:
  DistTest() = default;
  // The test's world below `scratch`, not the temporary folder.
  explicit DistTest(const fs::path& scratch) : env(scratch) {}

  // Notification texts in order, leaving out the progress of transfers.
  std::vector<std::string> seen;
  std::vector<vizadi::NotificationLevel> levels;
  bool saw(const std::string& text) const { return std::ranges::find(seen, text) != seen.end(); }
  // The request targets the server received, in order.
  std::vector<std::string> requested() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }
  bool tmp_is_empty() const { return !fs::exists(tmp) || fs::is_empty(tmp); }

  // Serves a file written below server_root at "/" + rel.
  void publish_file(const std::string& rel) { serve("/" + rel, {.body_file = server_root / rel}); }
  void serve(const std::string& path, test_support::Response response) {
    server.serve(path, std::move(response));
    served.push_back(path);
  }
  // Everything served so far answers 404 from now on.
  void withdraw_all() {
    for (const auto& path : served) server.serve(path, {.status = 404});
    served.clear();
  }
  void publish(const std::string& rel, const std::string& content) {
    put(server_root / rel, content);
    publish_file(rel);
  }
  // A published file with its ".sha256" file beside it.
  void publish_checked_file(const std::string& rel) {
    publish_file(rel);
    test_support::write_sha256_file(server_root / rel);
    publish_file(rel + ".sha256");
  }
  void publish_checked(const std::string& rel, const std::string& content) {
    put(server_root / rel, content);
    publish_checked_file(rel);
  }

  test_support::ScopedEnv env;
  test_support::HttpServer server;
  std::vector<std::string> served;
  fs::path root = env.root();
  fs::path server_root = root / "server";
  fs::path tmp = root / "tmp";
  fs::path download_dir = root / "downloads";
  vizadi::temp::Cfg temp_cfg{tmp, std::string(vizadi::dist::DEFAULT_DIST_SERVER), nullptr};
  vizadi::DistNotifyHandler notify = [this](const vizadi::DistNotification& n) {
    if (const auto* utils = std::get_if<vizadi::dist_notification::Utils>(&n)) {
      const auto& inner = utils->notification;
      if (std::holds_alternative<vizadi::utils_notification::DownloadDataReceived>(inner) ||
          std::holds_alternative<vizadi::utils_notification::DownloadContentLengthReceived>(inner))
        return;
    }
    seen.push_back(vizadi::message(n));
    levels.push_back(vizadi::level(n));
  };
  vizadi::dist::DownloadCfg cfg{server.url("/dist"), temp_cfg, download_dir, notify};
};

}  // namespace dist_tests
