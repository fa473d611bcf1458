/*
 * Checks that removing a directory tree takes away what is inside it and nothing that its links
 * point to. The fixture builds a folder "outside" with files that must survive, and the tests link
 * to it from within a tree or in place of one. Other tests cover refused paths, read-only folders,
 * very deep trees and a failure partway.
 */
#include "platform/tree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fault.h"
#include "tests/support/file_limit.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
namespace fault = platform::fault;

// The stream is a temporary, so the file is written and closed by the end of the statement.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

class RemoveTree : public ::testing::Test {
 protected:
  RemoveTree() {
    fs::create_directories(outside / "inner");
    touch(outside / "keep");
    touch(outside / "inner" / "keep");
  }
  test_support::ScopedEnv env;
  fs::path root = env.root();
  fs::path outside = root / "outside";
};

TEST_F(RemoveTree, LinksInsideTheTreeAreRemovedNotFollowed) {
  fs::path tree = root / "tree";
  fs::create_directories(tree / "a" / "b");
  touch(tree / "a" / "b" / "file");
  fs::create_directory_symlink(outside, tree / "a" / "dir-link");
  fs::create_symlink(outside / "keep", tree / "a" / "b" / "file-link");
  fs::create_directory_symlink(root / "missing", tree / "dangling");

  ASSERT_TRUE(platform::remove_tree(tree));
  // symlink_status looks at the link itself. A plain exists() follows links and would call a
  // dangling one absent although it is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "keep"));
}

TEST_F(RemoveTree, ALinkAsTheTreeIsRemovedAlone) {
  fs::create_directory_symlink(outside, root / "junction");
  ASSERT_TRUE(platform::remove_tree(root / "junction"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "junction")));
  EXPECT_TRUE(fs::exists(outside / "inner" / "keep"));

  // A trailing separator must not make the system follow the link.
  fs::create_directory_symlink(outside, root / "junction");
  ASSERT_TRUE(platform::remove_tree((root / "junction").string() + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "junction")));
  EXPECT_TRUE(fs::exists(outside / "inner" / "keep"));
}

TEST_F(RemoveTree, ReadOnlyDirectoriesAreRemovedToo) {
  fs::create_directories(root / "tree" / "ro");
  touch(root / "tree" / "ro" / "f");
  // Without write permission on "ro" its entry "f" cannot be unlinked, so the removal has to
  // change the mode first. The superuser is not bound by these bits.
  fs::permissions(root / "tree" / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(platform::remove_tree(root / "tree"));
  EXPECT_FALSE(fs::exists(root / "tree"));
}

TEST_F(RemoveTree, RefusalsCarryTheirTexts) {
  auto r = platform::remove_tree("/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::TreeErrc::RootDirectory);
  EXPECT_EQ(r.error().message(), "Can't delete root directory");

  r = platform::remove_tree(outside / "keep");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::TreeErrc::NotADirectory);
  EXPECT_EQ(r.error().message(), "Not a directory");
  EXPECT_TRUE(fs::exists(outside / "keep"));

  EXPECT_EQ(platform::remove_tree(root / "missing").error(), std::errc::no_such_file_or_directory);
}

// Far deeper than the descriptors the process may hold.
TEST_F(RemoveTree, AnyDepthTakesAFewDescriptors) {
  fs::path tree = root / "tree";
  fs::path bottom = tree;
  fs::create_directory(tree);
  // Each level holds a file and the next folder "d"; the /= moves bottom down in the same step
  // that creates it.
  for (int level = 0; level < 1500; ++level) {
    touch(bottom / "f");
    fs::create_directory(bottom /= "d");
  }
  fs::create_directory_symlink(outside, bottom / "link");
  // Set after the tree is built, so the limit of 32 bears on the removal: one open descriptor for
  // each of the 1500 levels would exceed it.
  test_support::ScopedFileLimit few(32);
  ASSERT_TRUE(platform::remove_tree(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside / "inner" / "keep"));
}

TEST_F(RemoveTree, TheFirstFailureStopsTheRemoval) {
  fault::Scoped failing(fault::Op::RemoveFile, EACCES);
  EXPECT_EQ(platform::remove_tree(outside).error(), std::errc::permission_denied);
  // The folder must still be there, since the files in it could not be removed.
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
