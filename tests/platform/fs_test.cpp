/*
 * Exercises the filesystem functions on real files below a root directory taken from the test's
 * own ScopedEnv. Each test builds a small tree, calls the platform function and then looks at what
 * is on disk. The failure tests arm one fault at a time with fault::Scoped and check the old
 * content together with the full list of names, so a forgotten temporary file shows up as well.
 * Errors are compared with std::errc conditions.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "platform/fault.h"
#include "platform/file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using platform::FileType;
using test_files::names_in;
using test_files::slurp;
using test_files::spit;
namespace fault = platform::fault;

// The span points into the string and copies nothing. A temporary built from a literal lives until
// the end of the full expression, long enough for the call it is passed to but no longer.
std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s)); }

class PlatformFs : public ::testing::Test {
 protected:
  test_support::ScopedEnv env;
  // Must stay below env: members are initialised in the order they are declared, and this one
  // reads env.
  fs::path root = env.root();
};

TEST_F(PlatformFs, CopyKeepsContentAndExecuteBitsAndReplacesDestination) {
  spit(root / "tool", "#!/bin/sh\necho hi\n");
  ::chmod((root / "tool").c_str(), 0755);
  // The old text has 41 bytes and the new one 18, so a copy that did not truncate would leave 23
  // stale bytes at the end. The differing modes show in the same way that 0755 came from the
  // source.
  spit(root / "copy", "an older and much longer destination text");
  ::chmod((root / "copy").c_str(), 0600);

  ASSERT_TRUE(platform::copy_file(root / "tool", root / "copy"));
  EXPECT_EQ(slurp(root / "copy"), "#!/bin/sh\necho hi\n");
  auto m = platform::metadata(root / "copy");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->permissions, 0755u);
}

TEST_F(PlatformFs, CopyFollowsASourceLinkAndRefusesDirectoriesAndItself) {
  spit(root / "target", "content");
  fs::create_symlink(root / "target", root / "link");
  ASSERT_TRUE(platform::copy_file(root / "link", root / "copy"));
  // The copy has to be a regular file with the target's content, not a second link.
  EXPECT_FALSE(fs::is_symlink(root / "copy"));
  EXPECT_EQ(slurp(root / "copy"), "content");

  fs::create_directory(root / "dir");
  EXPECT_EQ(platform::copy_file(root / "dir", root / "x").error(), std::errc::is_a_directory);

  // A copy onto itself (here through a link) must not empty the file.
  EXPECT_FALSE(platform::copy_file(root / "target", root / "link"));
  EXPECT_EQ(slurp(root / "target"), "content");
}

TEST_F(PlatformFs, APathHoldingANulIsRefusedNotCutShort) {
  spit(root / "a", "keep");
  // Read as a C string, this path would end at the NUL and name the existing file "a". The calls
  // below would then delete or truncate that file, or rename it onto itself, instead of reporting
  // an error.
  const fs::path bad = (root / "a").string() + std::string(1, '\0') + "b";
  EXPECT_EQ(platform::remove_file(bad).error(), std::errc::invalid_argument);
  EXPECT_EQ(platform::open_file(bad, platform::OpenMode::WriteTruncate).error(), std::errc::invalid_argument);
  EXPECT_EQ(platform::rename_replace(root / "a", bad).error(), std::errc::invalid_argument);
  EXPECT_EQ(slurp(root / "a"), "keep");
}

TEST_F(PlatformFs, RenameReplacesAnExistingFile) {
  spit(root / "a", "new");
  spit(root / "b", "old");
  ASSERT_TRUE(platform::rename_replace(root / "a", root / "b"));
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ(slurp(root / "b"), "new");
}

TEST_F(PlatformFs, LinksAndTheirTests) {
  spit(root / "file", "x");
  fs::create_directory(root / "dir");
  ASSERT_TRUE(platform::hard_link(root / "file", root / "hard"));
  ASSERT_TRUE(platform::symlink_dir(root / "dir", root / "junction"));

  auto a = platform::metadata(root / "file");
  auto b = platform::metadata(root / "hard");
  ASSERT_TRUE(a && b);
  // Inode numbers are unique only within one device, so both values must match to prove that the
  // two names are one file.
  EXPECT_EQ(a->inode, b->inode);
  EXPECT_EQ(a->device, b->device);

  EXPECT_TRUE(platform::is_link(root / "junction"));
  EXPECT_FALSE(platform::is_link(root / "dir"));
  EXPECT_FALSE(platform::is_link(root / "hard"));
  EXPECT_FALSE(platform::is_link(root / "missing"));
  // metadata follows the link and describes the directory behind it; symlink_metadata describes
  // the link itself.
  EXPECT_EQ(platform::metadata(root / "junction")->type, FileType::Directory);
  EXPECT_EQ(platform::symlink_metadata(root / "junction")->type, FileType::Link);
  // The link leads to root/dir and ".." steps back up to root, which leaves root/file. The
  // comparison also relies on root having no links in its own path.
  EXPECT_EQ(platform::canonical(root / "junction" / ".." / "file").value(), root / "file");
  EXPECT_EQ(platform::canonical(root / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST_F(PlatformFs, DirectoriesAreCreatedAndListedWithTheirOwnTypes) {
  ASSERT_TRUE(platform::create_dir_all(root / "a" / "b" / "c"));
  ASSERT_TRUE(platform::create_dir_all(root / "a" / "b"));  // existing: success
  EXPECT_EQ(platform::create_dir(root / "a").error(), std::errc::file_exists);
  // create_dir makes a single level, so the missing parent "x" is an error; create_dir_all above
  // makes the whole chain.
  EXPECT_EQ(platform::create_dir(root / "x" / "y").error(), std::errc::no_such_file_or_directory);
  spit(root / "a" / "f", "");
  // "f" is a regular file and cannot become a parent directory.
  EXPECT_FALSE(platform::create_dir_all(root / "a" / "f" / "g"));
  fs::create_directory_symlink(root / "a" / "b", root / "a" / "l");

  auto entries = platform::read_dir(root / "a");
  ASSERT_TRUE(entries);
  // Directory order is unspecified, so the entries are gathered in a sorted map before they are
  // compared.
  std::map<std::string, FileType> found;
  for (const auto& e : *entries) {
    EXPECT_EQ(e.path, root / "a" / e.name);
    found[e.name.string()] = e.type;
  }
  // "l" points to a directory yet is listed as a link: an entry's type is its own, not its
  // target's.
  EXPECT_EQ(found, (std::map<std::string, FileType>{
                       {"b", FileType::Directory}, {"f", FileType::Regular}, {"l", FileType::Link}}));
  EXPECT_EQ(platform::read_dir(root / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST_F(PlatformFs, CreateNewNeverOpensAnExistingNameOrAPlantedLink) {
  spit(root / "taken", "keep");
  // The link's target does not exist, so an open that followed the link would succeed and create
  // "elsewhere".
  fs::create_symlink(root / "elsewhere", root / "planted");
  EXPECT_EQ(platform::open_file(root / "taken", platform::OpenMode::CreateNew).error(), std::errc::file_exists);
  EXPECT_EQ(platform::open_file(root / "planted", platform::OpenMode::CreateNew).error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  EXPECT_EQ(slurp(root / "taken"), "keep");
  EXPECT_TRUE(platform::open_file(root / "fresh", platform::OpenMode::CreateNew));
}

TEST_F(PlatformFs, AtomicWriteReplacesKeepsModeAndLeavesNothingBeside) {
  spit(root / "settings.toml", "a much longer old text than the new one");
  ::chmod((root / "settings.toml").c_str(), 0640);
  ASSERT_TRUE(platform::write_file_atomically(root / "settings.toml", bytes("new")));
  EXPECT_EQ(slurp(root / "settings.toml"), "new");
  EXPECT_EQ(platform::metadata(root / "settings.toml")->permissions, 0640u);
  // An absent destination is created, and empty content is a valid write that gives an empty file.
  ASSERT_TRUE(platform::write_file_atomically(root / "fresh", bytes("")));
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"fresh", "settings.toml"}));
}

TEST_F(PlatformFs, AtomicWriteGoesThroughALink) {
  fs::create_directory(root / "dotfiles");
  spit(root / "dotfiles" / "settings.toml", "old");
  fs::create_symlink(root / "dotfiles" / "settings.toml", root / "settings.toml");
  ASSERT_TRUE(platform::write_file_atomically(root / "settings.toml", bytes("new")));
  // Renaming a temporary file onto the link's own name would replace the link with a regular file
  // and leave the old text in dotfiles. The link must survive and its target must change.
  EXPECT_TRUE(fs::is_symlink(root / "settings.toml"));
  EXPECT_EQ(slurp(root / "dotfiles" / "settings.toml"), "new");
}

TEST_F(PlatformFs, FailedAtomicWriteLeavesTheOldFileWhole) {
  // Each round fails a different step of the write, and the outcome must be the same wherever it
  // stops.
  for (auto op : {fault::Op::Open, fault::Op::Write, fault::Op::Sync, fault::Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    spit(root / "settings.toml", "old content");
    {
      // The inner block ends the fault before the file is read back and before the next round
      // writes it again.
      fault::Scoped failing(op, ENOSPC);
      auto r = platform::write_file_atomically(root / "settings.toml", bytes("new content"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), std::errc::no_space_on_device);
    }
    EXPECT_EQ(slurp(root / "settings.toml"), "old content");
    EXPECT_EQ(names_in(root), std::vector<std::string>{"settings.toml"});
  }
}

TEST_F(PlatformFs, HardLinkReplacingSwapsInOneStep) {
  spit(root / "vizadi", "binary");
  spit(root / "velkc", "old tool");
  ASSERT_TRUE(platform::hard_link_replacing(root / "vizadi", root / "velkc"));
  EXPECT_EQ(platform::metadata(root / "velkc")->inode, platform::metadata(root / "vizadi")->inode);
  // Linking again onto the same file is a success that leaves nothing behind.
  ASSERT_TRUE(platform::hard_link_replacing(root / "vizadi", root / "velkc"));
  // POSIX rename does nothing when both names already belong to one file, so a temporary link
  // renamed onto such a name would still be there. The listing would show it.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"velkc", "vizadi"}));

  spit(root / "tolva", "old tool");
  // Whether making the link or renaming it fails, the caller gets the error and the old tool stays
  // under its name.
  for (auto op : {fault::Op::HardLink, fault::Op::Rename}) {
    fault::Scoped failing(op, EXDEV);
    EXPECT_EQ(platform::hard_link_replacing(root / "vizadi", root / "tolva").error(), std::errc::cross_device_link);
    EXPECT_EQ(slurp(root / "tolva"), "old tool");
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"tolva", "velkc", "vizadi"}));
  }
}

TEST_F(PlatformFs, CopyFileReplacingKeepsTheOldFileUntilTheCopyIsWhole) {
  spit(root / "new", "new binary");
  ::chmod((root / "new").c_str(), 0600);
  spit(root / "vizadi", "old binary");
  // A second name for the old file tells replacement from overwriting: writing in place would
  // change the content seen through "velkc" too.
  fs::create_hard_link(root / "vizadi", root / "velkc");

  // The copy, the change of mode and the final rename fail in turn, and "vizadi" must keep the old
  // binary each time.
  for (auto op : {fault::Op::CopyFile, fault::Op::SetAttributes, fault::Op::Rename}) {
    fault::Scoped failing(op, EIO);
    EXPECT_EQ(platform::copy_file_replacing(root / "new", root / "vizadi", 0755).error(), std::errc::io_error);
    EXPECT_EQ(slurp(root / "vizadi"), "old binary");
    EXPECT_EQ(names_in(root), (std::vector<std::string>{"new", "velkc", "vizadi"}));
  }

  ASSERT_TRUE(platform::copy_file_replacing(root / "new", root / "vizadi", 0755));
  EXPECT_EQ(slurp(root / "vizadi"), "new binary");
  // The source has mode 0600, so 0755 can only have come from the argument.
  EXPECT_EQ(platform::metadata(root / "vizadi")->permissions, 0755u);
  // A new file: the old one lives on under its other names.
  EXPECT_EQ(slurp(root / "velkc"), "old binary");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"new", "velkc", "vizadi"}));
}

}  // namespace
