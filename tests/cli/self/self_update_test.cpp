#include "src/cli/self/self_update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "src/cli/console/version.h"
#include "src/dist/download_cfg.h"
#include "src/utils/hash.h"
#include "tests/support/capture.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_files::put;
using test_files::slurp;

// Forced on the program through VIZADI_OVERRIDE_HOST_TRIPLE, so the archive path is the same
// whatever machine runs the tests.
constexpr std::string_view TRIPLE = "x86_64-pc-windows-msvc";
constexpr std::string_view CHECKING = "info: checking for self-updates\n";
// Printed once a download starts. When stderr holds only CHECKING, the update ended at the release
// file.
constexpr std::string_view DOWNLOADING = "info: downloading self-update\n";

// Records its arguments and whether it was handed the wait channel, waits
// for its parent to exit, and then reports that too.
constexpr std::string_view STUB_INSTALLER =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$*\" \"${VIZADI_PARENT_WAIT_FD-none}\" > \"$0.report.part\"\n"
    "cat <&3 >/dev/null\n"
    "echo 'parent exited' >> \"$0.report.part\"\n"
    "mv \"$0.report.part\" \"$0.report\"\n";

// finish_hex is called on an rvalue, so the hasher is used up by it and serves for one text only.
std::string sha256_hex(std::string_view bytes) {
  utils::Sha256 hasher;
  hasher.update(std::as_bytes(std::span(bytes)));
  return std::move(hasher).finish_hex();
}

// Both values are quoted because the reader wants strings: a bare number is refused as an invalid
// key. The version is pasted in without escaping.
std::string release_file(std::string_view version) {
  return "schema-version = \"1\"\nversion = \"" + std::string(version) + "\"\n";
}

// Wrong is a well-formed hash of other bytes, while Malformed is too short to be a hash at all, 8
// characters where 64 are needed. The two lead to different errors.
enum class Checksum { Good, Wrong, Malformed, Missing };

class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    env.set("TOLVA_HOME", (env.root() / "tolva").string());
    env.set("TMPDIR", tmp.string());
    env.set("VIZADI_UPDATE_ROOT", "file://" + server.string());
    env.set("VIZADI_OVERRIDE_HOST_TRIPLE", std::string(TRIPLE));
    fs::create_directories(tmp);
    // prepare_self_update refuses to run unless this program file exists, so every test starts out
    // installed.
    put(bin / "vizadi.exe", "the program");
  }

  // The folder layout is also the URL layout: archive, version, host triple, file name.
  // installer_url relies on that.
  fs::path archived(std::string_view version) const {
    return server / "archive" / version / TRIPLE / "vizadi-init.exe";
  }
  // Overwrites what it writes but deletes nothing. With Checksum::Missing, a checksum file from an
  // earlier call for the same version would stay and be used.
  void publish(std::string_view version, Checksum checksum = Checksum::Good) {
    put(server / "release-stable.toml", release_file(version));
    put(archived(version), std::string(STUB_INSTALLER));
    const fs::path sum = archived(version).string() + ".sha256";
    switch (checksum) {
      case Checksum::Good: put(sum, sha256_hex(STUB_INSTALLER) + "  vizadi-init.exe\n"); break;
      case Checksum::Wrong: put(sum, sha256_hex("another installer") + "  vizadi-init.exe\n"); break;
      case Checksum::Malformed: put(sum, "deadbeef\n"); break;
      case Checksum::Missing: break;
    }
  }
  std::string installer_url(std::string_view version) const { return "file://" + archived(version).string(); }

  // Runs prepare_self_update with stderr captured into `err`.
  CliResult<std::optional<fs::path>> prepare() {
    // Descriptor 2 itself is captured, so the text must be taken with finish before a test can
    // compare `err`.
    test_support::CaptureFd capture(2);
    auto result = prepare_self_update();
    err = capture.finish();
    return result;
  }
  // What a failed prepare left behind: only the program in the bin folder,
  // and no working folder.
  void expect_nothing_left() const {
    EXPECT_FALSE(fs::exists(installer));
    EXPECT_TRUE(fs::is_empty(tmp));
  }

  // Must stay the first member: the paths below are initialised from env.root() in the order of
  // their declaration, and `installer` in turn needs `bin`.
  test_support::ScopedEnv env;
  fs::path tmp = env.root() / "tmp";
  fs::path server = env.root() / "server";
  fs::path bin = env.root() / "tolva" / "bin";
  fs::path installer = bin / "vizadi-init.exe";
  std::string err;
};

TEST_F(SelfUpdate, TheSameVersionDownloadsNothing) {
  // Installer and checksum are published as well, so a needless download would succeed and show up
  // in the result and in stderr.
  publish(package_version());
  // A byte order mark in front is skipped.
  put(server / "release-stable.toml", "\xEF\xBB\xBF" + release_file(package_version()));
  auto result = prepare();
  ASSERT_TRUE(result) << result.error().message();
  // An empty optional is success with nothing to install, as opposed to a path or an error.
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(err, CHECKING);
  expect_nothing_left();
}

TEST_F(SelfUpdate, AnyOtherVersionIsDownloadedVerifiedAndExecutable) {
  // Versions are compared for equality, not for order: the lower 0.0.1 and a "-beta" of the
  // running version are fetched just like 99.0.0.
  for (const std::string& version :
       {std::string("99.0.0"), std::string("0.0.1"), std::string(package_version()) + "-beta"}) {
    SCOPED_TRACE(version);
    publish(version);
    put(installer, "left over from an earlier update");
    auto result = prepare();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, installer);
    EXPECT_EQ(slurp(installer), STUB_INSTALLER);
    // The file is started directly as a program later, so it needs its execute bits.
    EXPECT_EQ(platform::metadata(installer)->permissions, 0755u);
    EXPECT_EQ(err, std::string(CHECKING) + std::string(DOWNLOADING));
    EXPECT_TRUE(fs::is_empty(tmp));
  }
}

TEST_F(SelfUpdate, BadReleaseFilesAreRefusedInTheirOrder) {
  // Rows with two faults fix the order of the checks. Without a schema key, that is reported
  // before the version is looked at. Schema "2" without a version reports the missing version, so
  // the schema's value is judged only after both keys have been read.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"schema-version = [", "unable to parse vizadi release file"},
      {"version = \"9.9.9\"\n", "no schema key in vizadi release file"},
      {"schema-version = 1\nversion = \"9.9.9\"\n", "invalid schema key in vizadi release file"},
      {"schema-version = \"2\"\n", "no version key in vizadi release file"},
      {"schema-version = \"1\"\nversion = 9\n", "invalid version key in vizadi release file"},
      {"schema-version = \"2\"\nversion = \"9.9.9\"\n", "unknown schema version '2' in vizadi release file"},
  };
  // The installer and checksum stay valid throughout, so the release file is the only thing that
  // can fail.
  publish("9.9.9");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put(server / "release-stable.toml", c.text);
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(result.error().kind().get<cli_kind::Msg>());
    // Only the parse failure has a cause: the reader's error.
    EXPECT_EQ(result.error().cause() != nullptr, c.message == cases[0].message);
    EXPECT_EQ(err, CHECKING);
    expect_nothing_left();
  }
}

TEST_F(SelfUpdate, AnInstallerThatCannotBeVerifiedIsDeleted) {
  const std::string url = installer_url("9.9.9");
  const struct {
    Checksum checksum;
    std::string message;
    // Only the beginning of the cause: a failed download goes on with the path of its destination
    // in the working folder, which the test does not know.
    std::string cause;
  } cases[] = {
      {Checksum::Missing, "unable to verify the self-update: no usable checksum file at '" + url + ".sha256'",
       "could not download file from '" + url + ".sha256' to '"},
      {Checksum::Malformed, "unable to verify the self-update: no usable checksum file at '" + url + ".sha256'",
       "invalid checksum file from '" + url + ".sha256': it must begin with a 64-character hash"},
      {Checksum::Wrong, "the self-update from '" + url + "' does not match its checksum and was deleted",
       "checksum failed, expected: '" + sha256_hex("another installer") + "', calculated: '" +
           sha256_hex(STUB_INSTALLER) + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Starting from an empty server keeps the cases independent of their order, since publish
    // leaves old checksum files in place.
    fs::remove_all(server);
    publish("9.9.9", c.checksum);
    auto result = prepare();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_TRUE(result.error().cause()->message().starts_with(c.cause)) << result.error().cause()->message();
    EXPECT_EQ(err, std::string(CHECKING) + std::string(DOWNLOADING));
    expect_nothing_left();
  }

  // An installer missing on the server leaves nothing behind either.
  fs::remove(archived("9.9.9"));
  // The checksum file of the last case is still there, so this error is about the installer
  // itself.
  auto missing = prepare();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("could not download file from '" + url + "'"));
  expect_nothing_left();
}

TEST_F(SelfUpdate, TheProgramMustBeInstalled) {
  publish("9.9.9");
  fs::remove(bin / "vizadi.exe");
  put(installer, "left over");
  auto result = prepare();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "vizadi is not installed at '" + (env.root() / "tolva").string() + "'");
  // Not even the check for updates is announced, so the test for the program comes first.
  EXPECT_EQ(err, "");
  EXPECT_EQ(slurp(installer), "left over") << "nothing is deleted before the check";
}

TEST_F(SelfUpdate, AWorkingFolderThatCannotBeMadeEndsTheUpdate) {
  publish("9.9.9");
  // The working folder is made inside TMPDIR, and a missing parent is not created for it.
  env.set("TMPDIR", (env.root() / "missing").string());
  auto result = prepare();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "error creating temp directory");
  ASSERT_NE(result.error().cause(), nullptr);
  // The folder is made before the first message, so this failure prints no progress at all.
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(installer));
}

TEST_F(SelfUpdate, TheUpdateRootIsTakenAsItIs) {
  EXPECT_EQ(DEFAULT_UPDATE_ROOT, std::string(dist::DEFAULT_DIST_SERVER) + "/vizadi");
  env.set("VIZADI_UPDATE_ROOT", "https://mirror.example/self/");
  EXPECT_EQ(update_root(), "https://mirror.example/self/");
  // The byte FF never occurs in UTF-8. Such a value falls back to the default, just as an unset
  // variable does.
  env.set("VIZADI_UPDATE_ROOT", "https://mirror.example/\xFF");
  EXPECT_EQ(update_root(), DEFAULT_UPDATE_ROOT);
  env.unset("VIZADI_UPDATE_ROOT");
  EXPECT_EQ(update_root(), DEFAULT_UPDATE_ROOT);
}

TEST_F(SelfUpdate, OverHttpATrailingSlashStaysInTheUrls) {
  test_support::HttpServer http;
  // The root ends in a slash and the program adds its own, giving "/self//release-stable.toml".
  // The paths served below have the double slash for that reason.
  env.set("VIZADI_UPDATE_ROOT", http.url("/self/"));
  const std::string archive = "/self//archive/9.9.9/" + std::string(TRIPLE) + "/vizadi-init.exe";
  http.serve("/self//release-stable.toml", {.body = release_file("9.9.9")});
  http.serve(archive + ".sha256", {.body = sha256_hex(STUB_INSTALLER) + "\n"});
  http.serve(archive, {.body = std::string(STUB_INSTALLER)});
  auto result = prepare();
  ASSERT_TRUE(result) << result.error().message();
  std::vector<std::string> targets;
  for (const auto& request : http.requests()) targets.push_back(request.target);
  // The order counts too: the checksum is fetched before the installer.
  EXPECT_EQ(targets, (std::vector<std::string>{"/self//release-stable.toml", archive + ".sha256", archive}));
}

TEST_F(SelfUpdate, ALeftoverUpdaterIsRemoved) {
  // Nothing to remove is a success, so the call can be made without looking first.
  ASSERT_TRUE(remove_leftover_updater());
  put(installer, "left over");
  ASSERT_TRUE(remove_leftover_updater());
  EXPECT_FALSE(fs::exists(installer));
  EXPECT_TRUE(fs::exists(bin / "vizadi.exe"));
}

TEST_F(SelfUpdate, TheUpdaterIsHandedOverAndThisProcessEnds) {
  publish("9.9.9");
  const fs::path path = prepare().value().value();
  // The block runs in a child process. run_self_updater returns only on failure, which then gives
  // exit code 1; on success it ends the child itself with code 0.
  EXPECT_EXIT(
      {
        CliError failed = run_self_updater(path);
        std::fprintf(stderr, "%s\n", failed.message().c_str());
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  // The installer reports once the process that started it has exited.
  const fs::path report = path.string() + ".report";
  // Waits up to 2000 times 10 ms, about 20 seconds. The script renames its report into place when
  // done, so a report that exists is complete.
  for (int i = 0; i < 2000 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
  // Line by line: one argument, the argument itself, the descriptor number of the wait channel,
  // and the line added once reading that channel reached its end, which takes the parent's exit.
  EXPECT_EQ(slurp(report), "1\n--self-replace\n3\nparent exited\n");
}

TEST_F(SelfUpdate, AnUpdaterThatCannotStartIsReported) {
  // A failed start comes back as an error and leaves this process running, so no child process is
  // needed here.
  CliError failed = run_self_updater(bin / "missing.exe");
  EXPECT_EQ(failed.message(), "unable to run updater");
  ASSERT_NE(failed.cause(), nullptr);
  EXPECT_EQ(failed.cause()->message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vizadi::cli
