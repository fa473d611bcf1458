#pragma once
// A scratch install prefix for the component-installation tests: a
// temporary-file configuration beside it, a recording notification handler,
// and whole-tree snapshots to compare the prefix before and after.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/dist/component/transaction.h"
#include "src/dist/prefix.h"
#include "src/notifications.h"
#include "src/temp.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace component_tests {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::spit;

// Relative path to content; directories as "<dir>", links as "-> target".
using Tree = std::map<std::string, std::string>;

inline Tree snapshot(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(entry.path(), root).generic_string();
    if (entry.is_symlink())
      tree[rel] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      tree[rel] = "<dir>";
    else
      tree[rel] = slurp(entry.path());
  }
  return tree;
}

using test_files::put;

struct Seen {
  std::string text;
  vizadi::NotificationLevel level;
  friend bool operator==(const Seen&, const Seen&) = default;
};

class PrefixTest : public ::testing::Test {
 protected:
  test_support::ScopedEnv env;
  fs::path root = env.root();
  fs::path prefix_dir = root / "toolchain";
  fs::path tmp = root / "tmp";
  vizadi::temp::Cfg cfg{tmp, "", nullptr};
  std::vector<Seen> seen;
  vizadi::DistNotifyHandler notify = [this](const vizadi::DistNotification& n) {
    seen.push_back({vizadi::message(n), vizadi::level(n)});
  };
  vizadi::dist::InstallPrefix prefix = vizadi::dist::InstallPrefix::from(prefix_dir);

  PrefixTest() { fs::create_directories(prefix_dir); }

  vizadi::dist::component::Transaction transaction() {
    auto tx = vizadi::dist::component::Transaction::open(prefix, cfg, notify);
    if (!tx) throw std::runtime_error("opening a transaction: " + tx.error().message());
    return std::move(*tx);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.text);
    return out;
  }
  // No backup is left in the temporary root.
  bool tmp_is_empty() const { return !fs::exists(tmp) || fs::is_empty(tmp); }
};

}  // namespace component_tests
