/*
 * Tests the two metadata files that a prefix keeps, the dist config and the installed channel
 * manifest. Writes go through a transaction and reach the disk for good only on commit, while
 * reads take the prefix directly. Absent files, round trips, rollback and damaged content are
 * covered, the last by putting raw text in place of what the writers would produce.
 */
#include "src/dist/prefix_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dist/manifest_toml.h"
#include "tests/dist/component/prefix_fixture.h"

namespace component_tests {
namespace {

using namespace vizadi;
using namespace vizadi::dist;
using namespace vizadi::dist::component;

const std::string hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string manifest_text =
    "manifest-version = \"2\"\ndate = \"2026-01-01\"\n"
    "[pkg.velk]\nversion = \"1.9.0\"\n"
    "[pkg.velk.target.x86_64-pc-windows-msvc]\navailable = true\nurl = \"u\"\nhash = \"" +
    hash +
    "\"\n"
    "components = [{ pkg = \"velkc\", target = \"x86_64-pc-windows-msvc\" }]\n"
    "[pkg.velkc]\nversion = \"1.9.0\"\n"
    "[pkg.velkc.target.x86_64-pc-windows-msvc]\navailable = true\nurl = \"u\"\nhash = \"" +
    hash + "\"\n";

class MetadataTest : public PrefixTest {
 protected:
  // Both paths are spelled out instead of asked from prefix, so the tests also pin where the files
  // lie on disk.
  fs::path config_file = prefix_dir / "lib/velklib/multivelk-config.toml";
  fs::path manifest_file = prefix_dir / "lib/velklib/multivelk-channel-manifest.toml";

  // Both files change in one transaction. A failed ASSERT returns from this helper only, and the
  // transaction then ends without its commit.
  void write_committed(const std::vector<Component>& components, const Manifest& manifest) {
    auto tx = transaction();
    ASSERT_TRUE(write_installed_manifest(tx, manifest));
    ASSERT_TRUE(write_dist_config(tx, components));
    transaction_commit(std::move(tx));
  }
  Result<std::optional<DistConfig>> read_config(const std::string& text) {
    put(config_file, text);
    return read_dist_config(prefix);
  }
};

TEST_F(MetadataTest, AbsentFilesReadAsNone) {
  // Absence is a successful result that holds no value, so value() is valid here; a fresh prefix
  // is not an error.
  EXPECT_EQ(read_dist_config(prefix).value(), std::nullopt);
  EXPECT_EQ(load_installed_manifest(prefix).value(), std::nullopt);
}

TEST_F(MetadataTest, WrittenFilesReadBackTheSame) {
  auto manifest = parse_channel_manifest(manifest_text).value();
  // The second round overwrites the files of the first, so replacing is tested as well as
  // creating. The empty list has to come last, because the check after the loop reads the file it
  // leaves.
  for (const auto& components :
       {std::vector<Component>{
            {"velkc", "x86_64-pc-windows-msvc"}, {"velk-src", std::nullopt}, {"tolva", "x86_64-pc-windows-msvc"}},
        std::vector<Component>{}}) {
    write_committed(components, manifest);
    EXPECT_EQ(read_dist_config(prefix).value(), (DistConfig{"1", components}));
    EXPECT_EQ(load_installed_manifest(prefix).value(), manifest);
  }
  // The empty list leaves the key out.
  EXPECT_EQ(slurp(config_file), "config_version = \"1\"\n");
  // A component without a target is written as "*", which reads back as no target.
  EXPECT_TRUE(dist_config_to_text({{"velk-src", std::nullopt}}).find("target = \"*\"") != std::string::npos);
}

TEST_F(MetadataTest, AnUncommittedWriteRestoresThePreviousFiles) {
  auto manifest = parse_channel_manifest(manifest_text).value();
  write_committed({{"velkc", std::nullopt}}, manifest);
  Tree before = snapshot(prefix_dir);
  {
    auto tx = transaction();
    manifest.date = "2026-02-02";
    ASSERT_TRUE(write_installed_manifest(tx, manifest));
    ASSERT_TRUE(write_dist_config(tx, {}));
    // Shows that the writes reach the disk before any commit; otherwise the comparison after the
    // scope would prove nothing. Leaving the scope destroys the transaction, which brings the old
    // files back.
    EXPECT_NE(snapshot(prefix_dir), before);
  }
  EXPECT_EQ(snapshot(prefix_dir), before);
}

TEST_F(MetadataTest, DistConfigReading) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: reads
    std::vector<Component> components = {};
  };
  // Bare strings among the components are skipped, not refused: of "x" and a velkc table only
  // velkc remains. The version must match "1" exactly, so "01" and "1 " fail. Array positions in
  // messages count from zero, so the second element is [1].
  const Case cases[] = {
      {"no components", "config_version = \"1\"\n", ""},
      {"names only", "config_version = \"1\"\ncomponents = [\"velkc\", \"tolva\"]\n", ""},
      {"mixed elements",
       "config_version = \"1\"\ncomponents = [\"x\", { pkg = \"velkc\", target = \"*\" }]\n",
       "",
       {{"velkc", std::nullopt}}},
      {"version 2", "config_version = \"2\"\n", "manifest version '2' is not supported"},
      {"version 01", "config_version = \"01\"\n", "manifest version '01' is not supported"},
      {"trailing blank", "config_version = \"1 \"\n", "manifest version '1 ' is not supported"},
      {"empty version", "config_version = \"\"\n", "manifest version '' is not supported"},
      {"integer version", "config_version = 1\n", "expected type: 'string' for 'config_version'"},
      {"no version", "components = []\n", "missing key: 'config_version'"},
      {"components not an array", "config_version = \"1\"\ncomponents = \"velkc\"\n",
       "expected type: 'array' for 'components'"},
      {"element without target",
       "config_version = \"1\"\n[[components]]\npkg = \"a\"\ntarget = \"*\"\n[[components]]\npkg = \"b\"\n",
       "missing key: 'components.[1]target'"},
      {"not TOML", "config_version = \n", "error parsing manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_config(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, (DistConfig{"1", c.components}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST_F(MetadataTest, ADamagedInstalledManifestIsAnError) {
  put(manifest_file, "manifest-version = \"1\"\n");
  auto r = load_installed_manifest(prefix);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "manifest version '1' is not supported");
  // The byte 0xff never occurs in UTF-8, so this fails as a file that can't be read, with its path
  // in the message, and not as an unsupported version.
  spit(manifest_file, "\xff");
  EXPECT_EQ(load_installed_manifest(prefix).error().message(),
            "could not read installed manifest file: '" + manifest_file.string() + "'");
}

}  // namespace
}  // namespace component_tests
