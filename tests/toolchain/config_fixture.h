#pragma once
// A configuration root in a clean, temporary world: USERPROFILE and
// VIZADI_HOME point into the test's root, and every notification is kept as
// its text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/toolchain/config.h"
#include "tests/support/scoped_env.h"

namespace vizadi::testing {

class ConfigWorld {
 public:
  ConfigWorld() {
    std::filesystem::create_directories(user_home());
    env.set("USERPROFILE", user_home().string());
    env.set("VIZADI_HOME", vizadi_home().string());
  }

  std::filesystem::path user_home() const { return env.root() / "home"; }
  std::filesystem::path vizadi_home() const { return env.root() / "home" / ".vizadi"; }

  Result<std::unique_ptr<Config>> try_build() { return build_config(handler); }
  std::unique_ptr<Config> build() {
    auto cfg = try_build();
    if (!cfg) ADD_FAILURE() << cfg.error().debug();
    return cfg ? std::move(*cfg) : nullptr;
  }

  test_support::ScopedEnv env;
  std::vector<std::string> notes;
  SharedNotifyHandler handler =
      std::make_shared<const NotifyHandler>([this](const Notification& n) { notes.push_back(message(n)); });
};

// Changes the process's working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

}  // namespace vizadi::testing
