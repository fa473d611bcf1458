/*
 * Builds configurations from controlled environments and settings files, then checks the folders,
 * server addresses, signing key and override that result, or the error. Variables and
 * settings.toml must be in place before build or try_build, because they are read while the
 * configuration is built. build reports a failure to the test by itself, so the cases that expect
 * an error call try_build and look at its kind, message and cause. The tests at the end call
 * verify_metadata_version on a configuration that already exists.
 */
#include "src/toolchain/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "src/dist/download_cfg.h"
#include "src/toolchain/signing_key.h"
#include "tests/support/text_files.h"
#include "tests/toolchain/config_fixture.h"

namespace vizadi {
namespace {

namespace fs = std::filesystem;
using testing::ConfigWorld;
using testing::ScopedCwd;

TEST(Config, FoldersAndTheSettingsFile) {
  ConfigWorld world;
  auto cfg = world.build();
  ASSERT_TRUE(cfg);
  const fs::path home = world.vizadi_home();
  EXPECT_EQ(cfg->vizadi_home, home);
  EXPECT_EQ(cfg->toolchains_folder, home / "toolchains");
  EXPECT_EQ(cfg->update_hashes_folder, home / "update-hashes");
  EXPECT_EQ(cfg->downloads_folder, home / "downloads");
  EXPECT_EQ(cfg->temp_files.root_directory, home / "tmp");
  EXPECT_EQ(cfg->settings_store.path(), home / "settings.toml");
  // Only the home is made, with the settings file it lacked, whose new
  // text waited in the run's own folder of temporaries (in the temporary
  // root, which the settings lock made first).
  ASSERT_EQ(world.notes.size(), 2u);
  EXPECT_EQ(world.notes[0], "creating home directory: '" + home.string() + "'");
  EXPECT_TRUE(world.notes[1].starts_with("creating temp directory: " + (home / "tmp").string() + "/") &&
              world.notes[1].ends_with(".run"))
      << world.notes[1];
  // Position 0 means that the file begins with the version line; text without it would give npos.
  EXPECT_EQ(test_files::slurp(home / "settings.toml").find("version = \"12\""), 0u);
  for (const char* folder : {"toolchains", "update-hashes", "downloads"}) EXPECT_FALSE(fs::exists(home / folder));
  EXPECT_TRUE(cfg->public_key.is_builtin());
  EXPECT_EQ(cfg->toolchain_override, std::nullopt);

  // The temporary files' share of the handler reaches it too.
  TempNotification n = temp_notification::CreatingRoot{cfg->temp_files.root_directory};
  cfg->temp_files.notify_handler(n);
  EXPECT_EQ(world.notes.back(), "creating temp root: " + (home / "tmp").string());

  // The run's folder goes with the configuration.
  cfg.reset();
  // is_empty throws for a path that does not exist, so this also requires tmp itself to stay when
  // the run's folder inside it goes.
  EXPECT_TRUE(fs::is_empty(home / "tmp"));
}

// An empty VIZADI_HOME is not the same as an unset one: unset gives .vizadi in the user's home,
// while "" gives the working directory itself. A relative value is joined to the working
// directory, and an absolute one is kept.
TEST(Config, VizadiHome) {
  struct Case {
    std::optional<std::string> value;  // VIZADI_HOME; unset: the user's home
    std::string home;                  // below the test's root ("" for the root itself)
    bool absolute = false;             // the value is given below the root
  };
  const std::vector<Case> cases = {
      {{}, "home/.vizadi"},
      {"", ""},
      {"rel/deeper", "rel/deeper"},
      {"abs-home", "abs-home", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ConfigWorld world;
    const fs::path root = world.env.root();
    // Declared after world, so it is destroyed first and the old working directory is back before
    // the world is torn down.
    ScopedCwd cwd(root);
    if (!c.value)
      world.env.unset("VIZADI_HOME");
    else
      world.env.set("VIZADI_HOME", c.absolute ? (root / *c.value).string() : *c.value);
    auto cfg = world.build();
    ASSERT_TRUE(cfg);
    // root / "" would end in a separator and so compare unequal to root, which is why the empty
    // case is split off.
    const fs::path expected = c.home.empty() ? root : root / c.home;
    EXPECT_EQ(cfg->vizadi_home, expected);
    // Nothing here makes "rel", so finding the file in rel/deeper shows that building the
    // configuration creates missing parents too.
    EXPECT_TRUE(fs::is_regular_file(expected / "settings.toml"));
  }
}

TEST(Config, HomeFailures) {
  ConfigWorld world;
  test_files::put(world.env.root() / "a-file", "x");
  world.env.set("VIZADI_HOME", (world.env.root() / "a-file").string());
  auto on_file = world.try_build();
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().message(),
            "could not create home directory: '" + (world.env.root() / "a-file").string() + "'");
  EXPECT_NE(on_file.error().cause(), nullptr);

  world.env.set("VIZADI_HOME", "rel");
  // "rel" can only be made absolute with the current directory, and this makes that lookup fail
  // with ENOENT for as long as no_cwd lives.
  platform::fault::Scoped no_cwd(platform::fault::Op::CurrentDir, ENOENT);
  auto no_dir = find_vizadi_home();
  ASSERT_FALSE(no_dir);
  EXPECT_NE(no_dir.error().kind().get<kind::GettingCwd>(), nullptr);
  EXPECT_NE(no_dir.error().cause(), nullptr);
}

// Here a blank value counts as unset, even one made of a tab and the wide space U+3000, and falls
// back to .tolva in the user's home. A value with other text keeps its spaces: " t " names a
// directory with a space on both sides.
TEST(Config, TolvaHome) {
  struct Case {
    std::optional<std::string> value;
    std::string home;  // below the test's root
  };
  const std::vector<Case> cases = {
      {{}, "home/.tolva"}, {"", "home/.tolva"}, {" \t\u3000", "home/.tolva"}, {" t ", " t "}, {"t", "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ConfigWorld world;
    ScopedCwd cwd(world.env.root());
    if (c.value) world.env.set("TOLVA_HOME", *c.value);
    EXPECT_EQ(find_tolva_home().value(), world.env.root() / c.home);
    EXPECT_FALSE(fs::exists(world.env.root() / c.home)) << "neither created nor tested";
  }
  ConfigWorld world;
  world.env.set("TOLVA_HOME", "t");
  platform::fault::Scoped no_cwd(platform::fault::Op::CurrentDir, ENOENT);
  EXPECT_NE(find_tolva_home().error().kind().get<kind::GettingCwd>(), nullptr);
}

TEST(Config, EnvironmentVariables) {
  const std::string builtin_server(dist::DEFAULT_DIST_SERVER);
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string server;
    std::string root;
  };
  const std::vector<Case> cases = {
      {{}, builtin_server, builtin_server + "/dist"},
      {{{"VIZADI_DIST_SERVER", "http://s/dist"}}, "http://s/dist", "http://s/dist/dist"},
      {{{"VIZADI_DIST_SERVER", "http://s"}, {"VIZADI_DIST_ROOT", "http://r"}}, "http://s", "http://s/dist"},
      {{{"VIZADI_DIST_SERVER", ""}, {"VIZADI_DIST_ROOT", "http://r/dist/dist"}}, "http://r", "http://r/dist"},
      {{{"VIZADI_DIST_ROOT", "http://r/dist/"}}, "http://r/dist/", "http://r/dist//dist"},
      {{{"VIZADI_DIST_ROOT", "http://r/x"}}, "http://r/x", "http://r/x/dist"},
      {{{"VIZADI_DIST_SERVER", "http://\xff"}, {"VIZADI_DIST_ROOT", "http://r/dist"}}, "http://r", "http://r/dist"},
      {{{"VIZADI_DIST_ROOT", ""}}, builtin_server, builtin_server + "/dist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    ConfigWorld world;
    for (const auto& [name, value] : c.env) world.env.set(name, value);
    auto cfg = world.build();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->dist_server, c.server);
    EXPECT_EQ(cfg->dist_root, c.root);
    EXPECT_EQ(cfg->temp_files.dist_server, c.server);
  }

  struct OverrideCase {
    std::optional<std::string> value;
    std::optional<std::string> override;
  };
  // Empty text and text that is not valid UTF-8 both mean no override, without an error.
  // Surrounding spaces are kept as part of the name.
  const std::vector<OverrideCase> overrides = {
      {{}, {}}, {"", {}}, {"nightly", "nightly"}, {" my dev ", " my dev "}, {"bad-\xff", {}},
  };
  for (const auto& c : overrides) {
    ConfigWorld world;
    if (c.value) world.env.set("VIZADI_TOOLCHAIN", *c.value);
    auto cfg = world.build();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->toolchain_override, c.override);
  }
}

TEST(Config, SigningKey) {
  // Together the exact size and the two armour lines, newlines included, catch a built-in key that
  // was cut short or changed in length.
  EXPECT_EQ(BUILTIN_SIGNING_KEY.size(), 5326u);
  EXPECT_TRUE(BUILTIN_SIGNING_KEY.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----\n"));
  EXPECT_TRUE(BUILTIN_SIGNING_KEY.ends_with("-----END PGP PUBLIC KEY BLOCK-----\n"));

  ConfigWorld world;
  // Set but empty selects the built-in key, as if the variable were unset.
  world.env.set("VIZADI_GPG_KEY", "");
  auto builtin = world.build();
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->public_key.text(), BUILTIN_SIGNING_KEY);

  const fs::path key = world.env.root() / "key.asc";
  test_files::put(key, "  whole text, untrimmed \n\n");
  world.env.set("VIZADI_GPG_KEY", key.string());
  auto from_file = world.build();
  ASSERT_TRUE(from_file);
  EXPECT_FALSE(from_file->public_key.is_builtin());
  EXPECT_EQ(from_file->public_key.text(), "  whole text, untrimmed \n\n");

  world.env.set("VIZADI_GPG_KEY", (world.env.root() / "missing.asc").string());
  auto missing = world.try_build();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "could not read public key file: '" + (world.env.root() / "missing.asc").string() + "'");
}

TEST(Config, SettingsThatDoNotResolveStable) {
  struct Case {
    std::string settings;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"version = \"12\"\ndefault_host_triple = \"x86_64\"\n",
       "Unable parse configuration: Provided host 'x86_64' did not specify an operating system"},
      {"version = \"12\"\ndefault_host_triple = \"pc-windows\"\n",
       "Unable parse configuration: Provided host 'pc-windows' did not specify a CPU architecture"},
      {"version = \"12\"\ndefault_host_triple = \"no triple\"\n",
       "Unable parse configuration: Provided host 'no triple' couldn't be converted to partial triple"},
      {"version = [", "Unable parse configuration: error parsing settings"},
      {"version = \"7\"\n", "Unable parse configuration: unknown metadata version: '7'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    ConfigWorld world;
    test_files::put(world.vizadi_home() / "settings.toml", c.settings);
    auto cfg = world.try_build();
    ASSERT_FALSE(cfg);
    EXPECT_NE(cfg.error().kind().get<kind::Msg>(), nullptr);
    EXPECT_EQ(cfg.error().message(), c.message);
    // The detail is part of the message text and no cause is attached, so code that prints only
    // the message still shows why the settings were refused.
    EXPECT_EQ(cfg.error().cause(), nullptr);
  }
}

TEST(Config, MetadataVersion) {
  ConfigWorld world;
  // Version 2 is old but still readable, so the build succeeds and only verify_metadata_version
  // refuses it. Version 7 in the test above is unknown and already fails the build.
  test_files::put(world.vizadi_home() / "settings.toml", "version = \"2\"\n");
  auto old = world.build();
  ASSERT_TRUE(old);
  // Drops the notices of the build, so that the comparison below can demand exactly one.
  world.notes.clear();
  auto refused = verify_metadata_version(*old);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "vizadi's metadata is out of date. run `vizadi self upgrade-data`");
  EXPECT_EQ(world.notes, std::vector<std::string>{"read metadata version: '2'"});

  ConfigWorld current_world;
  auto current = current_world.build();
  ASSERT_TRUE(current);
  EXPECT_TRUE(verify_metadata_version(*current));
  EXPECT_EQ(current_world.notes.back(), "read metadata version: '12'");

  // A home that went away.
  fs::remove_all(current_world.vizadi_home());
  // The configuration was built while the home existed, so the error shows that the directory is
  // checked again at the time of this call.
  auto gone = verify_metadata_version(*current);
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().kind().get<kind::NotADirectory>(), nullptr);
}

}  // namespace
}  // namespace vizadi
