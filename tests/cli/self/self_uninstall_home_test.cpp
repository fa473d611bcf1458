// What `vizadi self uninstall` removes of a vizadi home that is not the
// program's alone: only the entries the program makes there, and the home
// once nothing else is left in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/self/self_fixture.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using test_files::names_in;
using test_files::put;
using test_files::slurp;
using testing::eventually;

const std::string HASH(64, 'a');
const std::string TOLVA_REMOVED =
    "info: removing tolva home\n"
    "info: removing vizadi binaries\n"
    "info: vizadi is uninstalled\n";

std::string kept_line(const fs::path& home) {
  return "info: kept '" + home.string() + "': it holds files that vizadi did not make\n";
}

class UninstallHome : public testing::SelfTest {
 protected:
  // One of every kind of entry the program makes in a vizadi home.
  static void put_program_entries(const fs::path& home) {
    put(home / "settings.toml", "version = \"12\"\n");
    put(home / ".settings.toml.0123456789abcdef.tmp", "");
    put(home / "toolchains" / "stable-x86_64-pc-windows-msvc" / "bin" / "velkc.exe", "");
    put(home / "update-hashes" / "stable-x86_64-pc-windows-msvc", "");
    put(home / "fallback" / "tolva.exe", "");
    put(home / "downloads" / HASH, "");
    put(home / "downloads" / (HASH + ".partial"), "");
    for (const char* name : {"0123456789abcdef.lock", "settings.lock", "z9_y8x7w6v5u4t3s.run/x_file",
                             "0123456789abcdef.tx/backup/1", "abcdefghij012345_file.toml"})
      put(home / "tmp" / name, "");
    fs::create_directories(home / "tmp" / "abcdefghij012345_dir");
  }
  bool tolva_home_gone() const {
    return eventually([&] { return !fs::exists(fs::symlink_status(runner.tolva_home())); });
  }
};

TEST_F(UninstallHome, AnEmptyVizadiHomeTakesOnlyTheProgramsEntriesOfTheCurrentDirectory) {
  install();
  const fs::path project = fs::canonical(runner.root()) / "project";
  put_program_entries(project);
  // The user's own files, some with the names of the program's folders or
  // almost those of its files.
  put(project / "src" / "main.velk", "fn main() {}");
  put(project / "fallback.txt", "mine");
  put(project / ".settings.toml.tmp", "mine");
  put(project / "tmp" / "notes.txt", "mine");
  put(project / "tmp" / "Backup.lock", "mine");
  put(project / "tmp" / "0123456789abcdef_notes", "mine");
  put(project / "downloads" / std::string(64, 'A'), "mine");
  put(project / "downloads" / (HASH + ".mkv"), "mine");

  auto r = run({.args = {"self", "uninstall", "-y"}, .env = {{"VIZADI_HOME", ""}}, .cwd = project});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: removing vizadi home\n" + kept_line(project) + TOLVA_REMOVED);
  EXPECT_EQ(names_in(project),
            (std::vector<std::string>{".settings.toml.tmp", "downloads", "fallback.txt", "src", "tmp"}));
  EXPECT_EQ(names_in(project / "tmp"),
            (std::vector<std::string>{"0123456789abcdef_notes", "Backup.lock", "notes.txt"}));
  EXPECT_EQ(names_in(project / "downloads"), (std::vector<std::string>{std::string(64, 'A'), HASH + ".mkv"}));
  EXPECT_EQ(slurp(project / "src" / "main.velk"), "fn main() {}");
  // The tolva home was found before anything went.
  EXPECT_TRUE(tolva_home_gone());
  EXPECT_TRUE(fs::exists(runner.vizadi_home())) << "the home that VIZADI_HOME does not name is not touched";

  // A current directory that held only the program's entries is emptied
  // and stays.
  install();
  const fs::path empty_project = fs::canonical(runner.root()) / "empty-project";
  put_program_entries(empty_project);
  r = run({.args = {"self", "uninstall", "-y"}, .env = {{"VIZADI_HOME", ""}}, .cwd = empty_project});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: removing vizadi home\n" + TOLVA_REMOVED);
  EXPECT_TRUE(fs::is_directory(empty_project));
  EXPECT_EQ(names_in(empty_project), std::vector<std::string>{});
  EXPECT_TRUE(tolva_home_gone());
}

TEST_F(UninstallHome, ALinkedHomeWhoseFolderHoldsAUsersFileStays) {
  const fs::path target = runner.root() / "disk" / "shared";
  put(target / "notes.txt", "mine");
  fs::create_directory_symlink(target, runner.vizadi_home());
  install();
  put_program_entries(runner.vizadi_home());

  auto r = run({.args = {"self", "uninstall", "-y"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: removing vizadi home\n" + kept_line(runner.vizadi_home()) + TOLVA_REMOVED);
  EXPECT_TRUE(fs::is_symlink(runner.vizadi_home()));
  EXPECT_EQ(names_in(target), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(slurp(target / "notes.txt"), "mine");
  EXPECT_TRUE(tolva_home_gone());
}

TEST_F(UninstallHome, AHomeOfTheProgramsAloneGoesWhole) {
  install();
  put_program_entries(runner.vizadi_home());
  auto r = run({.args = {"self", "uninstall", "-y"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: removing vizadi home\n" + TOLVA_REMOVED);
  EXPECT_FALSE(fs::exists(fs::symlink_status(runner.vizadi_home())));
  EXPECT_TRUE(tolva_home_gone());
}

// The uninstall removes the folder it was started in, and a tolva home
// given relative to it: the cleanup copy still finds the tolva home.
TEST_F(UninstallHome, StartedInAFolderThatGoesItStillRemovesTheTolvaHome) {
  const fs::path dir = runner.vizadi_home() / "toolchains" / "dev" / "bin";
  fs::create_directories(dir);
  const std::string relative_tolva_home = "../../../../.tolva";
  ASSERT_EQ(fs::weakly_canonical(dir / relative_tolva_home), fs::weakly_canonical(runner.tolva_home()));
  install();
  auto r = run({.args = {"self", "uninstall", "-y"}, .env = {{"TOLVA_HOME", relative_tolva_home}}, .cwd = dir});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "info: removing vizadi home\n" + TOLVA_REMOVED);
  EXPECT_FALSE(fs::exists(runner.vizadi_home()));
  EXPECT_TRUE(tolva_home_gone());
}

}  // namespace
}  // namespace vizadi::cli
