#include "src/dist/component/journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "platform/fs.h"
#include "src/dist/component/components.h"
#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi::dist::component {
namespace {

namespace fs = std::filesystem;

constexpr const char* label = "journal";
constexpr std::string_view HEADER = "vizadi-journal";
constexpr std::string_view VERSION = "1";
constexpr std::string_view COMMITTED = "committed";
// The field that names no backup, and no directory made.
constexpr std::string_view NONE = "-";
// Far beyond any real transaction; a larger file is not one of ours.
constexpr std::uint64_t MAX_JOURNAL_SIZE = std::uint64_t{256} << 20;
// The names of the kinds of change, in the order of ChangedItem.
constexpr std::array<std::string_view, 5> KINDS = {"add-file", "add-dir", "remove-file", "remove-dir", "modify-file"};
// Below the temporary directory: the journal while it is made, before it
// moves into the prefix.
constexpr std::string_view STAGED = "journal-new";

constexpr const char* untrusted_text =
    "the journal of an interrupted change to '{}' cannot be trusted, so nothing was touched: remove the "
    "toolchain and install it again";

// The prefix, "lib" and "lib/velklib": the directories that the journal
// needs, outermost first.
std::vector<fs::path> journal_dirs() {
  std::vector<fs::path> dirs{fs::path()};
  for (const auto& element : fs::path(VELKLIB_DIR)) dirs.push_back(dirs.back() / element);
  return dirs;
}

std::string escape(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c > ' ' && c < 0x7f && c != '%')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<std::string> unescape(std::string_view field) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return std::nullopt;
    int high = hex(field[i + 1]), low = hex(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string encode(const ChangedItem& item) {
  std::string line(KINDS[item.index()]);
  std::visit(
      [&](const auto& change) {
        using T = std::decay_t<decltype(change)>;
        line += ' ' + escape(change.path.native());
        if constexpr (std::is_same_v<T, changed::RemovedFile> || std::is_same_v<T, changed::RemovedDir>)
          line += ' ' + escape(change.backup.native());
        else if constexpr (std::is_same_v<T, changed::ModifiedFile>)
          line += ' ' + (change.backup ? escape(change.backup->native()) : std::string(NONE));
      },
      item);
  return line + '\n';
}

// The names that a relative path walks through, "." and empty ones left out.
std::vector<fs::path> path_elements(const fs::path& path) {
  std::vector<fs::path> elements;
  for (const auto& element : path)
    if (!element.empty() && element != ".") elements.push_back(element);
  return elements;
}

// The first directory above the last name of `relpath`, below the prefix,
// that is a link. An undo acts on the last name itself and never follows
// it; a link above it would take the undo outside the prefix.
std::optional<fs::path> link_above(const fs::path& prefix_dir, const fs::path& relpath) {
  const auto elements = path_elements(relpath);
  fs::path above;
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    above /= elements[i];
    if (platform::is_link(prefix_dir / above)) return above;
  }
  return std::nullopt;
}

// A path that a record may name: inside the prefix, and neither the
// journal nor a directory above it, which an undo must not take away.
bool in_prefix(const fs::path& path) { return is_plain_relative_path(path) && !names_journal_path(path); }

// The cause of an untrusted journal: the fault found, of a type of its own
// so that a caller can tell this failure from the others.
class JournalFault final : public base::TextError {
 public:
  using TextError::TextError;
};

std::unexpected<Error> untrusted_journal(const InstallPrefix& prefix, std::string fault) {
  return std::unexpected(Error::with_cause(kind::Msg{fmt::format(untrusted_text, path_text(prefix.path()))},
                                           JournalFault(std::move(fault))));
}

std::string through_link(const fs::path& relpath, const fs::path& link) {
  return fmt::format("the path '{}' goes through the link '{}'", path_text(relpath), path_text(link));
}

// One line, parsed against what a journal of ours can hold; the text of the
// fault otherwise.
struct LineParser {
  const fs::path& prefix_dir;
  const fs::path& work_dir;

  using Fields = std::vector<std::string>;

  std::expected<Fields, std::string> fields(std::string_view line) const {
    Fields out;
    std::size_t start = 0;
    for (;;) {
      auto end = line.find(' ', start);
      auto field = unescape(line.substr(start, end == std::string_view::npos ? end : end - start));
      if (!field || field->empty()) return std::unexpected(std::string("it is not in the journal's format"));
      out.push_back(std::move(*field));
      if (end == std::string_view::npos) return out;
      start = end + 1;
    }
  }

  // The index of the outermost directory that making the journal added.
  std::expected<std::optional<std::size_t>, std::string> header(const Fields& f) const {
    if (f.size() != 4 || f[0] != HEADER || f[1] != VERSION)
      return std::unexpected(std::string("it does not begin with a journal header"));
    if (f[2] != work_dir.filename().native())
      return std::unexpected(
          fmt::format("it names the temporary directory '{}', not '{}'", f[2], path_text(work_dir.filename())));
    if (f[3] == NONE) return std::nullopt;
    const auto dirs = journal_dirs();
    for (std::size_t i = 0; i < dirs.size(); ++i)
      if (f[3] == (i == 0 ? "." : dirs[i].generic_string())) return i;
    return std::unexpected(fmt::format("it names '{}' as a directory that it made", f[3]));
  }

  std::expected<fs::path, std::string> path(const std::string& text) const {
    fs::path p(text);
    if (!in_prefix(p)) return std::unexpected(fmt::format("the path '{}' does not lie inside the prefix", text));
    if (auto link = link_above(prefix_dir, p)) return std::unexpected(through_link(p, *link));
    return p;
  }

  std::expected<fs::path, std::string> backup(const std::string& text) const {
    if (!utils::raw::is_single_path_component(text))
      return std::unexpected(fmt::format("the backup '{}' does not lie inside '{}'", text, path_text(work_dir)));
    return fs::path(text);
  }

  std::expected<ChangedItem, std::string> record(const Fields& f) const {
    const std::size_t kind = std::find(KINDS.begin(), KINDS.end(), f[0]) - KINDS.begin();
    const bool with_backup = kind >= 2;  // the removals and modify-file
    if (kind == KINDS.size() || f.size() != (with_backup ? 3u : 2u))
      return std::unexpected(fmt::format("'{}' is not a record of a change", f[0]));
    auto rel = path(f[1]);
    if (!rel) return std::unexpected(std::move(rel.error()));
    if (kind == 0) return changed::AddedFile{std::move(*rel)};
    if (kind == 1) return changed::AddedDir{std::move(*rel)};
    if (kind == 4 && f[2] == NONE) return changed::ModifiedFile{std::move(*rel), std::nullopt};
    auto saved = backup(f[2]);
    if (!saved) return std::unexpected(std::move(saved.error()));
    if (kind == 2) return changed::RemovedFile{std::move(*rel), std::move(*saved)};
    if (kind == 3) return changed::RemovedDir{std::move(*rel), std::move(*saved)};
    return changed::ModifiedFile{std::move(*rel), std::move(*saved)};
  }
};

}  // namespace

fs::path Journal::path() const { return prefix_dir_ / InstallPrefix::rel_manifest_file(JOURNAL_FILE); }

Result<> Journal::write(std::string_view line) {
  TRY(utils::raw::labelled(file_.write_all(std::as_bytes(std::span(line))), [&] {
    return kind::WritingFile{label, path()};
  }));
  size_ += line.size();
  unsynced_ = true;
  return {};
}

Result<> Journal::begin() {
  if (exists()) return {};
  const auto dirs = journal_dirs();
  auto abs = [&](std::size_t level) { return level == 0 ? prefix_dir_ : prefix_dir_ / dirs[level]; };
  auto failed = [&](std::error_code code) {
    return std::unexpected(Error::with_cause(kind::WritingFile{label, path()}, utils::raw::io_error(code)));
  };
  std::optional<std::size_t> made;
  for (std::size_t level = 0; level < dirs.size() && !made; ++level)
    if (!utils::raw::is_directory(abs(level))) made = level;

  // What moves into the prefix: the journal, or the outermost missing
  // directory with the journal inside.
  const fs::path staged = work_dir_ / STAGED;
  fs::path staged_file = staged;
  if (made) {
    for (std::size_t level = *made + 1; level < dirs.size(); ++level) staged_file /= dirs[level].filename();
    if (auto r = platform::create_dir_all(staged_file); !r) return failed(r.error());
    staged_file /= JOURNAL_FILE;
  }
  auto file = platform::open_file(staged_file, platform::OpenMode::CreateNew);
  if (!file) return failed(file.error());
  const std::string made_text = !made ? std::string(NONE) : *made == 0 ? "." : dirs[*made].generic_string();
  const std::string header =
      fmt::format("{} {} {} {}\n", HEADER, VERSION, escape(work_dir_.filename().native()), escape(made_text));
  if (auto r = file->write_all(std::as_bytes(std::span(header))); !r) return failed(r.error());
  // A first install: the toolchains folder, outside the prefix, may be missing.
  if (made == 0 && prefix_dir_.has_parent_path())
    if (auto r = platform::create_dir_all(prefix_dir_.parent_path()); !r) return failed(r.error());
  if (auto r = platform::rename_replace(staged, made ? abs(*made) : path()); !r) return failed(r.error());
  file_ = std::move(*file);
  size_ = header.size();
  unsynced_ = true;
  made_ = made;
  return {};
}

Result<std::uint64_t> Journal::append(const ChangedItem& item) {
  TRY(begin());
  const std::uint64_t offset = size_;
  TRY(write(encode(item)));
  return offset;
}

Result<> Journal::commit() {
  TRY(write(std::string(COMMITTED) + '\n'));
  return sync();
}

Result<> Journal::sync() {
  if (!unsynced_) return {};
  TRY(utils::raw::labelled(file_.sync(), [&] { return kind::WritingFile{label, path()}; }));
  unsynced_ = false;
  return {};
}

Result<> Journal::truncate(std::uint64_t offset) {
  TRY(utils::raw::labelled(file_.truncate(offset), [&] { return kind::WritingFile{label, path()}; }));
  size_ = offset;
  return {};
}

Result<> Journal::retire(bool committed) {
  (void)file_.close();
  const auto dirs = journal_dirs();
  if (made_ && !committed) {
    const fs::path top = *made_ == 0 ? prefix_dir_ : prefix_dir_ / dirs[*made_];
    return utils::rename_path(label, top, work_dir_);
  }
  TRY(utils::remove_file(label, path()));
  if (!made_) return {};
  // A commit that put nothing beside the journal leaves no empty
  // directories for it; the prefix itself stays.
  for (std::size_t level = dirs.size() - 1; level >= std::max<std::size_t>(*made_, 1); --level)
    if (!platform::remove_dir(prefix_dir_ / dirs[level])) break;
  return {};
}

Result<RecoveredJournal> read_journal(const InstallPrefix& prefix, const fs::path& work_dir) {
  const fs::path path = prefix.manifest_file(JOURNAL_FILE);
  auto untrusted = [&](std::string fault) { return untrusted_journal(prefix, std::move(fault)); };
  auto metadata = platform::symlink_metadata(path);
  if (!metadata)
    return std::unexpected(Error::with_cause(kind::ReadingFile{label, path}, utils::raw::io_error(metadata.error())));
  if (metadata->type != platform::FileType::Regular)
    return untrusted(fmt::format("'{}' is not a regular file", path_text(path)));
  // Cut and removed by this path, it must lie in the prefix itself.
  if (auto link = link_above(prefix.path(), InstallPrefix::rel_manifest_file(JOURNAL_FILE)))
    return untrusted(fmt::format("'{}' goes through the link '{}'", path_text(path), path_text(*link)));
  if (metadata->size > MAX_JOURNAL_SIZE) return untrusted(fmt::format("'{}' is too large", path_text(path)));
  const std::string text = TRY(utils::read_file_bytes(label, path));

  RecoveredJournal found{Journal(prefix.path(), work_dir), {}, {}, false};
  const LineParser parser{prefix.path(), work_dir};
  std::size_t start = 0;
  for (std::size_t number = 1;; ++number) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) break;  // a torn last record, or the end
    auto fail = [&](const std::string& fault) { return untrusted(fmt::format("line {}: {}", number, fault)); };
    auto fields = parser.fields(std::string_view(text).substr(start, end - start));
    if (!fields) return fail(fields.error());
    if (number == 1) {
      auto made = parser.header(*fields);
      if (!made) return fail(made.error());
      found.journal.made_ = *made;
    } else if (found.committed) {
      return fail("a record follows the commit");
    } else if (fields->size() == 1 && (*fields)[0] == COMMITTED) {
      found.committed = true;
    } else {
      auto item = parser.record(*fields);
      if (!item) return fail(item.error());
      found.changes.push_back(std::move(*item));
      found.offsets.push_back(start);
    }
    start = end + 1;
  }
  if (start == 0) return untrusted("it has no header");

  auto file = platform::open_file(path, platform::OpenMode::WriteCreate);
  if (!file)
    return std::unexpected(Error::with_cause(kind::WritingFile{label, path}, utils::raw::io_error(file.error())));
  found.journal.file_ = std::move(*file);
  found.journal.size_ = start;
  return found;
}

Result<> check_undo_path(const InstallPrefix& prefix, const fs::path& relpath) {
  if (auto link = link_above(prefix.path(), relpath)) return untrusted_journal(prefix, through_link(relpath, *link));
  return {};
}

bool is_untrusted_journal(const Error& error) { return dynamic_cast<const JournalFault*>(error.cause()); }

bool names_journal_path(const fs::path& relpath) {
  const auto elements = path_elements(relpath);
  const auto journal = path_elements(InstallPrefix::rel_manifest_file(JOURNAL_FILE));
  return elements.size() <= journal.size() && std::equal(elements.begin(), elements.end(), journal.begin());
}

bool has_journal(const InstallPrefix& prefix) {
  return platform::symlink_metadata(prefix.manifest_file(JOURNAL_FILE)).has_value();
}

}  // namespace vizadi::dist::component
