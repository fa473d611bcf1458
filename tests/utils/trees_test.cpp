#include "src/utils/trees.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;
using test_files::spit;
namespace fault = platform::fault;
using namespace vizadi;

// A missing cause and a cause with empty text both give "", so tests that must prove there is no
// cause compare `cause()` with nullptr instead.
std::string cause_of(const Error& e) { return e.cause() ? e.cause()->message() : ""; }

// Uses `string()` because streaming an `fs::path` would add double quotes and escapes that the
// expected messages do not have.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class Trees : public ::testing::Test {
 protected:
  // Must stay declared before `root`, whose initializer calls it; members are initialized in
  // declaration order.
  test_support::ScopedEnv env;
  fs::path root = env.root();
  std::vector<std::string> seen;
  // Captures `this`, so the handler must not outlive the fixture. Nothing clears `seen`, so
  // entries build up across the calls of one test.
  UtilsNotifyHandler notify = [this](const UtilsNotification& n) { seen.push_back(message(n)); };
};

TEST_F(Trees, RemovingATreeLeavesWhatItsLinksPointTo) {
  fs::path outside = root / "outside", tree = root / "toolchain";
  fs::create_directories(outside / "lib");
  spit(outside / "lib" / "keep", "precious");
  fs::create_directories(tree / "bin");
  spit(tree / "bin" / "velkc", "");
  // A removal that followed this link would delete `keep` outside the tree. The second link covers
  // the other case, where the path passed in is itself a link.
  fs::create_directory_symlink(outside, tree / "bin" / "linked");
  fs::create_directory_symlink(outside, root / "junction");

  ASSERT_TRUE(utils::remove_dir_tree("toolchain", tree, notify));
  // `symlink_status` looks at the entry itself. Plain `exists(path)` follows links and would also
  // report false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // Comparing the full list shows that nested entries such as `bin` send no message of their own.
  // It has to come before the second removal, which uses the same handler.
  EXPECT_EQ(seen, std::vector<std::string>{"removing toolchain directory: " + quoted(tree)});

  ASSERT_TRUE(utils::remove_dir_tree("toolchain", root / "junction", notify));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "junction")));
  EXPECT_EQ(slurp(outside / "lib" / "keep"), "precious");
}

TEST_F(Trees, RemovalFailuresAreNamedWithTheirLabel) {
  spit(root / "file", "");
  struct Case {
    fs::path path;
    std::string cause;
  };
  for (const auto& c :
       {Case{root / "missing", "No such file or directory (os error 2)"}, Case{root / "file", "Not a directory"}}) {
    auto r = utils::remove_dir_tree("install", c.path, notify);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "could not remove 'install' directory: " + quoted(c.path));
    EXPECT_EQ(cause_of(r.error()), c.cause);
  }
  fs::create_directories(root / "dir");
  fault::Scoped failing(fault::Op::RemoveDir, EACCES);
  auto r = utils::remove_dir_tree("component", root / "dir", notify);
  ASSERT_FALSE(r);
  EXPECT_EQ(cause_of(r.error()), "Permission denied (os error 13)");
}

TEST_F(Trees, CopyDirTreeReproducesTheTreeWithModes) {
  fs::path src = root / "src", dest = root / "dest";
  fs::create_directories(src / "bin");
  fs::create_directories(src / "empty");
  spit(src / "bin" / "velkc", "elf");
  ::chmod((src / "bin" / "velkc").c_str(), 0755);
  spit(src / "README", "read me");
  // The link points at a file, and the copy is expected to hold that file's contents instead of
  // another link.
  fs::create_symlink(src / "README", src / "README.link");

  ASSERT_TRUE(utils::copy_dir_tree(src, dest, notify));
  EXPECT_EQ(seen, std::vector<std::string>{"coping directory from: " + quoted(src)});
  EXPECT_EQ(slurp(dest / "bin" / "velkc"), "elf");
  // Masking with `perms::all` (0777) leaves out the set-id and sticky bits, so only the read,
  // write and execute bits are compared.
  EXPECT_EQ(fs::status(dest / "bin" / "velkc").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_TRUE(fs::is_directory(dest / "empty"));
  EXPECT_TRUE(fs::is_empty(dest / "empty"));
  // `is_symlink` is also false for a path that does not exist; reading the contents next proves
  // that a file was really made.
  EXPECT_FALSE(fs::is_symlink(dest / "README.link"));
  EXPECT_EQ(slurp(dest / "README.link"), "read me");
}

TEST_F(Trees, CopyDirTreeIntoAnExistingDestinationCopiesNothing) {
  fs::create_directories(root / "src");
  spit(root / "src" / "f", "x");
  fs::create_directories(root / "dest");
  auto r = utils::copy_dir_tree(root / "src", root / "dest", notify);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "could not copy directory from " + quoted(root / "src") + " to " + quoted(root / "dest"));
  EXPECT_EQ(cause_of(r.error()), "File exists (os error 17)");
  EXPECT_TRUE(fs::is_empty(root / "dest"));
}

TEST_F(Trees, CopyFileKeepLinks) {
  spit(root / "tool", "#!/bin/sh\n");
  ::chmod((root / "tool").c_str(), 0750);
  spit(root / "dest", "old and longer");
  ASSERT_TRUE(utils::copy_file_keep_links(root / "tool", root / "dest"));
  EXPECT_EQ(slurp(root / "dest"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(root / "dest").permissions() & fs::perms::all, static_cast<fs::perms>(0750));

  fs::create_symlink(root / "tool", root / "link");
  auto linked = utils::copy_file_keep_links(root / "link", root / "out");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "could not create link from " + quoted(root / "link") + " to " + quoted(root / "out"));
  EXPECT_EQ(linked.error().cause(), nullptr);

  auto missing = utils::copy_file_keep_links(root / "missing", root / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "could not read metadata for file: " + quoted(root / "missing"));
  EXPECT_EQ(cause_of(missing.error()), "No such file or directory (os error 2)");

  fault::Scoped failing(fault::Op::CopyFile, EACCES);
  auto denied = utils::copy_file_keep_links(root / "tool", root / "dest");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(),
            "could not copy file from " + quoted(root / "tool") + " to " + quoted(root / "dest"));
  EXPECT_EQ(cause_of(denied.error()), "Permission denied (os error 13)");
}

TEST_F(Trees, HardlinkReplacesTheDestinationOrLeavesIt) {
  spit(root / "vizadi", "binary");
  spit(root / "velkc", "old");
  ASSERT_TRUE(utils::hardlink_or_symlink_file(root / "vizadi", root / "velkc"));
  EXPECT_TRUE(fs::equivalent(root / "vizadi", root / "velkc"));
  ASSERT_TRUE(utils::hardlink_or_symlink_file(root / "vizadi", root / "velkc"));  // again: no change

  spit(root / "tolva", "old");
  fault::Scoped failing(fault::Op::HardLink, EXDEV);  // as across volumes
  auto r = utils::hardlink_or_symlink_file(root / "vizadi", root / "tolva");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "could not create link from " + quoted(root / "vizadi") + " to " + quoted(root / "tolva"));
  EXPECT_EQ(cause_of(r.error()), "Invalid cross-device link (os error 18)");
  EXPECT_EQ(slurp(root / "tolva"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3);
}

TEST_F(Trees, SymlinkFileAlwaysFailsWithoutCause) {
  spit(root / "a", "");
  auto r = utils::symlink_file(root / "a", root / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "could not create link from " + quoted(root / "a") + " to " + quoted(root / "b"));
  EXPECT_EQ(r.error().cause(), nullptr);
  // Checks the entry itself, so even a dangling link at `b` would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "b")));
}

TEST_F(Trees, PathIsLink) {
  fs::create_directory(root / "dir");
  spit(root / "file", "");
  fs::create_directory_symlink(root / "dir", root / "junction");
  EXPECT_TRUE(utils::path_is_link(root / "junction"));
  EXPECT_FALSE(utils::path_is_link(root / "dir"));
  EXPECT_FALSE(utils::path_is_link(root / "file"));
  // A missing path counts as "not a link" and is not reported as an error.
  EXPECT_FALSE(utils::path_is_link(root / "missing"));
}

}  // namespace
