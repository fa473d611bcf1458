#include "src/cli/console/version.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/overloaded.h"
#include "base/panic.h"

namespace vizadi::cli {

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end != 0) lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// PACKAGE_VERSION and generated_build_record().
#include "build_record.inc"

std::string short_id(const std::string& commit_id) {
  if (commit_id.size() < 9) base::panic(fmt::format("commit id '{}' of the build record is too short", commit_id));
  return commit_id.substr(0, 9);
}

}  // namespace

std::string_view package_version() { return PACKAGE_VERSION; }

BuildRecord build_record() { return generated_build_record(); }

std::string render_build_record(const BuildRecord& record) {
  std::string text = std::visit(
      base::overloaded{
          [](const BuildRecord::Untracked& r) { return fmt::format("{} ({})", r.first, r.second); },
          [](const BuildRecord::Uncommitted& r) { return fmt::format("{} (uncommitted {})", r.first, r.second); },
          [](const BuildRecord::Untagged& r) {
            return fmt::format("unknown ({} {})", short_id(r.commit_id), r.commit_date);
          },
          [](const BuildRecord::Tagged& r) {
            if (r.distance == 0) return fmt::format("{} ({} {})", r.tag, short_id(r.commit_id), r.commit_date);
            return fmt::format("{}+{} ({} {})", r.tag, r.distance, short_id(r.commit_id), r.commit_date);
          },
      },
      record.revision);
  if (auto n = record.local_changes.size(); n > 0)
    text += fmt::format(" dirty {} modification{}", n, n == 1 ? "" : "s");
  return text;
}

std::string compose_version_text(std::string_view package_version, const BuildRecord& record) {
  const auto* tagged = std::get_if<BuildRecord::Tagged>(&record.revision);
  if (tagged != nullptr && tagged->tag.find(package_version) != std::string::npos) return render_build_record(record);
  // Every other record carries the version number in front, so that the
  // version pattern finds it in the output of --version.
  return fmt::format("{} :: {}", package_version, render_build_record(record));
}

const std::string& render_version_text() {
  static const std::string text = compose_version_text(package_version(), build_record());
  return text;
}

const re2::RE2& version_regex() {
  static const re2::RE2 re(R"(\d+.\d+.\d+[0-9a-zA-Z-]*)");
  return re;
}

}  // namespace vizadi::cli
