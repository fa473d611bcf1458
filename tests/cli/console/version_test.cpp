/*
 * Checks how a build record becomes the version text and how a version is found again in a
 * program's output. Most cases use hand-made records, so the expected strings do not depend on the
 * checkout being built; one test then ties this build's real record to the same composing
 * function. The regex test covers what counts as a version and where a match ends.
 */
#include "src/cli/console/version.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <string>

#include "base/panic.h"

namespace vizadi::cli {
namespace {

// 40 digits, of which the renderings show the first nine.
const std::string COMMIT = "0123456789abcdef0123456789abcdef01234567";

// The changes are identical entries because the rendering shows only how many there are.
BuildRecord record(decltype(BuildRecord::revision) revision, std::size_t changes = 0) {
  return {std::move(revision), std::vector<std::string>(changes, " M src/main.cpp"), std::nullopt};
}

TEST(VersionText, RendersEachKindOfRecord) {
  struct Case {
    BuildRecord record;
    std::string rendering;
    std::string version_text;  // for the package version 1.4.2
  };
  // The package version is put in front only when the tag does not already name it, with or
  // without a leading "v". Commits since the tag do not matter for this: "1.4.2+3" stands alone,
  // while "1.3.0+20" gets "1.4.2 :: ". A distance of 0 is left out, and one change is a
  // "modification", not "modifications".
  const std::vector<Case> cases = {
      {record(BuildRecord::Tagged{"1.4.2", COMMIT, "2030-01-02", 0}), "1.4.2 (012345678 2030-01-02)",
       "1.4.2 (012345678 2030-01-02)"},
      {record(BuildRecord::Tagged{"v1.4.2", COMMIT, "2030-01-02", 0}), "v1.4.2 (012345678 2030-01-02)",
       "v1.4.2 (012345678 2030-01-02)"},
      {record(BuildRecord::Tagged{"1.3.0", COMMIT, "2030-01-02", 20}), "1.3.0+20 (012345678 2030-01-02)",
       "1.4.2 :: 1.3.0+20 (012345678 2030-01-02)"},
      {record(BuildRecord::Tagged{"1.4.2", COMMIT, "2030-01-02", 3}, 1),
       "1.4.2+3 (012345678 2030-01-02) dirty 1 modification", "1.4.2+3 (012345678 2030-01-02) dirty 1 modification"},
      {record(BuildRecord::Untagged{COMMIT, "2030-01-02"}, 2), "unknown (012345678 2030-01-02) dirty 2 modifications",
       "1.4.2 :: unknown (012345678 2030-01-02) dirty 2 modifications"},
      {record(BuildRecord::Untracked{"unknown", "untracked"}), "unknown (untracked)", "1.4.2 :: unknown (untracked)"},
      {record(BuildRecord::Uncommitted{"unknown", "main"}), "unknown (uncommitted main)",
       "1.4.2 :: unknown (uncommitted main)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_build_record(c.record), c.rendering);
    EXPECT_EQ(compose_version_text("1.4.2", c.record), c.version_text);
  }
}

TEST(VersionText, ShortCommitIdIsAnInvariantFailure) {
  // Eight digits are one fewer than the short form needs, which panics instead of giving a shorter
  // id.
  EXPECT_THROW(render_build_record(record(BuildRecord::Untagged{"01234567", "2030-01-02"})), base::Panic);
}

TEST(VersionText, ThisBuildsTextCarriesItsPackageVersion) {
  EXPECT_TRUE(RE2::FullMatch(std::string(package_version()), R"(\d+\.\d+\.\d+)")) << package_version();
  // Equal addresses show that both calls return the same object, not a text composed anew for
  // each.
  EXPECT_EQ(&render_version_text(), &render_version_text());
  EXPECT_EQ(render_version_text(), compose_version_text(package_version(), build_record()));
  EXPECT_NE(render_version_text().find(package_version()), std::string::npos);
}

TEST(VersionRegex, FindsTheFirstVersion) {
  // The suffix may hold letters, digits and "-" but no dot, so "2.3.4-beta.1" ends at "beta". The
  // dots between the numbers match any character, which is why "1x2y3" is found. "2.3 (2030)" has
  // no third number in the right place, and "2030" is one character too short to match by itself.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"vizadi-init 2.3.4 (2030-01-02)", "2.3.4"},
      {"vizadi-init 2.3.4-beta.1", "2.3.4-beta"},
      {"3.4.5-beta", "3.4.5-beta"},
      {"build 1x2y3", "1x2y3"},
      {"vizadi-init 2.3 (2030)", std::nullopt},
      {"no digits", std::nullopt},
  };
  for (const auto& [output, version] : cases) {
    // A view into output, copied to a string before it is compared.
    re2::StringPiece found;
    bool matched = version_regex().Match(output, 0, output.size(), RE2::UNANCHORED, &found, 1);
    EXPECT_EQ(matched ? std::optional(std::string(found)) : std::nullopt, version) << output;
  }
  EXPECT_EQ(version_regex().pattern(), R"(\d+.\d+.\d+[0-9a-zA-Z-]*)");
  EXPECT_EQ(&version_regex(), &version_regex());
}

}  // namespace
}  // namespace vizadi::cli
