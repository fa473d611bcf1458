#pragma once
// The program's version text: which release it is and which source revision
// it was built from, composed once on first use. And the pattern that finds
// a version number in another program's output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

namespace vizadi::cli {

// The state of the source tree when the program was built.
struct BuildRecord {
  // No commit to name; the texts are shown as they are.
  struct Untracked {
    std::string first;
    std::string second;
  };
  struct Uncommitted {
    std::string first;
    std::string second;
  };
  // A commit with no release tag reachable.
  struct Untagged {
    std::string commit_id;    // full hexadecimal id
    std::string commit_date;  // year-month-day
  };
  // The nearest release tag and the number of commits since it.
  struct Tagged {
    std::string tag;
    std::string commit_id;
    std::string commit_date;
    std::uint64_t distance;
  };
  std::variant<Untracked, Uncommitted, Untagged, Tagged> revision;
  // Files changed locally at build time; only their number is shown.
  std::vector<std::string> local_changes;
  std::optional<std::string> branch;
};

// The program's own version number, three dot-separated numbers.
std::string_view package_version();
// The record of this build, taken from git when the build was configured.
BuildRecord build_record();

std::string render_build_record(const BuildRecord& record);
// The record's rendering, after the package version and " :: " unless the
// record's tag holds the package version.
std::string compose_version_text(std::string_view package_version, const BuildRecord& record);

// The version text of this program, composed on the first call.
const std::string& render_version_text();
// "\d+.\d+.\d+[0-9a-zA-Z-]*" (its dots match any character), compiled on the
// first call.
const re2::RE2& version_regex();

}  // namespace vizadi::cli
