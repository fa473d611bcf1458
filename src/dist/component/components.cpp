/*
 * Enters a component into the text files of a prefix and takes it out again. Registration turns
 * the builder's parts into manifest lines with encode; removal reads them back through split_lines
 * and decode_component_part and walks them in reverse. Both hold the Transaction as a local, so an
 * early return destroys it, and hand it back uncommitted once the last step has succeeded. Removal
 * collects the parents of the removed parts in a PruneSet, from whose deepest directories
 * PruneEmptyDirs climbs. It also rewrites the name list in a temporary file that is then renamed
 * over the old one.
 */
#include "src/dist/component/components.h"

#include <array>
#include <cstddef>
#include <span>
#include <unordered_set>

#include "platform/file.h"
#include "platform/fs.h"
#include "src/dist/manifest.h"
#include "src/utils/raw.h"
#include "src/utils/unicode.h"
#include "src/utils/utils.h"

namespace vizadi::dist::component {
namespace {

namespace fs = std::filesystem;
using utils::decode_first;
using utils::is_unicode_space;

// Both the size of one read in filter_components and the amount of kept text that triggers a
// write.
constexpr std::size_t buffer_size = 8 * 1024;

fs::path component_manifest_rel(std::string_view name) {
  return InstallPrefix::rel_manifest_file(std::string(COMPONENT_MANIFEST_PREFIX) + std::string(name));
}

Error corrupt(std::string_view name) { return Error(kind::CorruptComponent{std::string(name)}); }

// Hashing consistent with the element-wise equality of paths.
struct PathHash {
  // "a/b" and "a//b" are equal paths, so the elements are hashed and not the raw text. The '\0'
  // after each element, which no file name contains, keeps "a/b" apart from "ab".
  std::size_t operator()(const fs::path& path) const noexcept {
    std::string joined;
    for (const auto& element : path) joined.append(element.native()).push_back('\0');
    return TextHash{}(joined);
  }
};
using PathSet = std::unordered_set<fs::path, PathHash>;

// False for "", "a/" and "a/..": a climb by parent_path stops at such a path.
bool has_normal_last(const fs::path& path) {
  auto name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

// The directories that removed parts leave behind, for pruning.
struct PruneSet {
  PathSet dirs;       // the deepest directories of removed parts, none an ancestor of another
  PathSet ancestors;  // proper ancestors of members of dirs
  fs::path root;
};

// Records the parent of a part and keeps the two sets disjoint. After "share/doc/x/readme", dirs
// holds "share/doc/x" and ancestors holds "share/doc" and "share". A later "share/doc/y" adds
// nothing, since its parent is already an ancestor and is left to the climb from "share/doc/x".
void prune_set_record(PruneSet& set, const fs::path& part) {
  if (!part.is_relative()) return;
  // "a/./b/" names what "a/b" names.
  fs::path path;
  for (const auto& element : part)
    if (!element.empty() && element != ".") path /= element;
  if (path.empty()) return;
  fs::path p = path.parent_path();
  if (set.dirs.contains(p) || set.ancestors.contains(p)) return;
  set.dirs.insert(p);
  while (!p.empty()) {
    p = p.parent_path();
    if (!has_normal_last(p)) break;
    // An ancestor of the new entry may have been entered as a deepest directory by an earlier
    // part; it no longer is one.
    set.dirs.erase(p);
    // A path already in ancestors had its own ancestors entered with it, so the rest of the climb
    // would change nothing.
    if (!set.ancestors.insert(p).second) break;
  }
}

// The empty directories of a PruneSet, bottom-up: the caller removes each
// before asking for the next, so that its parent is examined next.
class PruneEmptyDirs {
 public:
  // Keeps a reference and an iterator into the set, which must therefore outlive this object and
  // take no more records.
  explicit PruneEmptyDirs(const PruneSet& set) : set_(set), next_(set.dirs.begin()) {}

  // Once "share/doc/x" has been returned and removed, the next call looks at "share/doc". A
  // directory that still has entries, or cannot be listed, ends that climb, and the next member of
  // dirs starts another.
  std::optional<fs::path> next() {
    for (;;) {
      if (current_ && has_normal_last(*current_)) {
        current_ = current_->parent_path();
      } else {
        if (next_ == set_.dirs.end()) return std::nullopt;
        current_ = *next_++;
      }
      // Listed afresh on each step: a parent shows as empty only if the caller has really removed
      // the child returned before.
      auto entries = platform::read_dir(set_.root / *current_);
      if (entries && entries->empty()) return current_;
      current_.reset();
    }
  }

 private:
  const PruneSet& set_;
  PathSet::const_iterator next_;
  std::optional<fs::path> current_;
};

// Copies "components" to `dest` line by line without the lines equal to
// `name`, through small buffers.
Result<> filter_components(const fs::path& src, const fs::path& dest, std::string_view name) {
  auto failed = [&](std::error_code code, std::string text = {}) {
    auto io = text.empty() ? utils::raw::io_error(code) : base::IoError(code, std::move(text));
    return std::unexpected(Error::with_cause(kind::FilteringFile{"components", src, dest}, std::move(io)));
  };
  auto in = platform::open_file(src, platform::OpenMode::Read);
  if (!in) return failed(in.error());
  auto out = platform::open_file(dest, platform::OpenMode::WriteTruncate);
  if (!out) return failed(out.error());

  std::string pending;  // read, not yet written
  std::string kept;     // to be written
  auto flush = [&]() -> platform::FsResult<> {
    auto r = out->write_all(std::as_bytes(std::span(kept)));
    kept.clear();
    return r;
  };
  // Takes the lines that `pending` holds, a last one without "\n" when `at_end`.
  auto take_lines = [&](bool at_end) -> Result<> {
    // Offset of the first byte not yet taken as a line. With "core\nto" in pending, "core" is
    // handled and "to" waits for the next read to bring "ols\n".
    std::size_t start = 0;
    for (;;) {
      auto end = pending.find('\n', start);
      if (end == std::string::npos && !(at_end && start < pending.size())) break;
      std::string_view line(pending.data() + start, (end == std::string::npos ? pending.size() : end) - start);
      start = end == std::string::npos ? pending.size() : end + 1;
      // Done before the comparison, as split_lines does, so that a name found by listing also
      // matches here.
      if (line.ends_with('\r')) line.remove_suffix(1);
      // Checked on a whole line, because a read may end in the middle of a multi-byte character.
      if (!utils::is_valid_utf8(line))
        return failed(std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8");
      // Drops every line with this name, so duplicates go together.
      if (line == name) continue;
      // A last line without "\n" gains one, so a name appended later starts on a line of its own.
      kept.append(line).push_back('\n');
      if (kept.size() >= buffer_size)
        if (auto r = flush(); !r) return failed(r.error());
    }
    // Only now, since `line` is a view into pending.
    pending.erase(0, start);
    return {};
  };

  std::array<std::byte, buffer_size> buf;
  for (;;) {
    auto n = in->read(buf);
    if (!n) return failed(n.error());
    if (*n == 0) break;
    pending.append(reinterpret_cast<const char*>(buf.data()), *n);
    TRY(take_lines(false));
  }
  // The input has ended, so what is left in pending is a complete line.
  TRY(take_lines(true));
  if (auto r = flush(); !r) return failed(r.error());
  // The caller renames this file over "components"; its content must reach the disk before it
  // takes that name.
  if (auto r = out->sync(); !r) return failed(r.error());
  if (auto r = out->close(); !r) return failed(r.error());
  return {};
}

// Appends one line to "components" and flushes it to the disk.
Result<> append_component_name(const fs::path& path, std::string_view name) {
  auto failed = [&](std::error_code code) {
    return std::unexpected(Error::with_cause(kind::WritingFile{"components", path}, utils::raw::io_error(code)));
  };
  auto file = platform::open_file(path, platform::OpenMode::WriteCreate);
  if (!file) return failed(file.error());
  std::string line = std::string(name) + "\n";
  // Without this the new name would overwrite the first ones in the file.
  if (auto r = file->seek_to_end(); !r) return failed(r.error());
  if (auto r = file->write_all(std::as_bytes(std::span(line))); !r) return failed(r.error());
  if (auto r = file->sync(); !r) return failed(r.error());
  if (auto r = file->close(); !r) return failed(r.error());
  return {};
}

}  // namespace

std::string ComponentPart::encode() const { return kind + ":" + path_text(path) + "\n"; }

// Only the first ":" separates, so "file:share/a:b" gives the path "share/a:b". The kind is not
// checked here; uninstall_component refuses an unknown one.
std::optional<ComponentPart> decode_component_part(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ComponentPart{std::string(line.substr(0, colon)), fs::path(line.substr(colon + 1))};
}

// The root test also refuses Windows paths such as "C:x", which have a drive but are not absolute.
// "a/../b" is refused although it stays inside, while "a..b" passes because whole elements are
// compared.
bool is_plain_relative_path(const fs::path& path) {
  if (path.has_root_path()) return false;
  for (const auto& element : path)
    if (element == "..") return false;
  return true;
}

// The views point into `text`, which must outlive them. Empty lines are kept: "a\r\n\nb" gives
// "a", "" and "b", and an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    auto [c, len] = decode_first(text);
    if (!is_unicode_space(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character: for
    // U+3000, stored as E3 80 80, from the final 80 to E3.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    auto [c, len] = decode_first(text.substr(start));
    if (!is_unicode_space(c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// A prefix without the version file is accepted, which lets a first install begin. Otherwise the
// trimmed text must match exactly: "3\n" passes, "3.0" does not.
Result<InstalledComponents> open_installed_components(const InstallPrefix& prefix) {
  auto path = prefix.manifest_file(INSTALLER_VERSION_FILE);
  if (utils::raw::is_file(path)) {
    auto text = TRY(utils::read_file("velk-installer-version", path));
    auto version = trim_whitespace(text);
    if (version != INSTALLER_VERSION)
      return std::unexpected(Error(kind::BadInstalledMetadataVersion{std::string(version)}));
  }
  return InstalledComponents(prefix);
}

// Names are passed on unchecked, an empty line included; uninstall_component tests the name before
// it builds a path from it.
Result<std::vector<InstalledComponent>> list_installed_components(const InstalledComponents& components) {
  auto path = components.prefix().manifest_file(COMPONENTS_FILE);
  std::vector<InstalledComponent> list;
  if (!utils::raw::is_file(path)) return list;
  auto text = TRY(utils::read_file("components", path));
  for (auto line : split_lines(text)) list.push_back(InstalledComponent{components.prefix(), std::string(line)});
  return list;
}

Result<std::optional<InstalledComponent>> installed_component_for(const InstalledComponents& components,
                                                                  std::string_view name) {
  for (auto& component : TRY(list_installed_components(components)))
    if (component.name == name) return std::move(component);
  return std::nullopt;
}

Result<Transaction> register_component(ComponentBuilder builder) {
  // Owned here, so that a failure rolls back before the caller sees it.
  Transaction tx = std::move(builder.tx_);
  const auto& name = builder.name_;
  // The name becomes part of a file name, and a separator in it would put the manifest in another
  // directory.
  if (!utils::raw::is_single_path_component(name)) return std::unexpected(corrupt(name));
  const auto& prefix = tx.prefix();

  auto manifest_rel = component_manifest_rel(name);
  auto manifest_path = prefix.abs_path(manifest_rel);
  auto written = [&](auto r) {
    return utils::raw::labelled(std::move(r), [&] { return kind::WritingFile{"component", manifest_path}; });
  };
  // Created through the transaction, so that a rollback takes the manifest away again.
  platform::File manifest = TRY(transaction_add_file(tx, name, manifest_rel));
  std::string lines;
  for (const auto& part : builder.parts) lines += part.encode();
  TRY(written(manifest.write_all(std::as_bytes(std::span(lines)))));

  auto components_rel = InstallPrefix::rel_manifest_file(COMPONENTS_FILE);
  // Must come before the append: the transaction's backup has to show the file without the new
  // name.
  TRY(transaction_modify_file(tx, components_rel));
  TRY(append_component_name(prefix.abs_path(components_rel), name));

  TRY(transaction_write_file(tx, "velk-installer-version", InstallPrefix::rel_manifest_file(INSTALLER_VERSION_FILE),
                             INSTALLER_VERSION));

  // A failed flush or close still returns early and so undoes the whole registration.
  TRY(written(manifest.sync()));
  TRY(written(manifest.close()));
  return tx;
}

Result<Transaction> uninstall_component(const InstalledComponent& component, Transaction owned) {
  // Owned here, so that a failure rolls back before the caller sees it.
  Transaction tx = std::move(owned);
  const auto& name = component.name;
  if (!utils::raw::is_single_path_component(name)) return std::unexpected(corrupt(name));
  const auto& prefix = component.prefix;

  auto components_rel = InstallPrefix::rel_manifest_file(COMPONENTS_FILE);
  {
    // The filter reads the old list and writes elsewhere, so "components" stays whole until the
    // rename. The transaction is told of the change in between, while the old content is still in
    // place to be backed up.
    auto filtered = TRY(temp::new_temp_file(tx.temp_cfg(), ""));
    TRY(filter_components(prefix.abs_path(components_rel), filtered.path(), name));
    TRY(transaction_modify_file(tx, components_rel));
    TRY(utils::rename_path("components", filtered.path(), prefix.abs_path(components_rel)));
  }

  auto manifest_rel = component_manifest_rel(name);
  auto text = TRY(utils::read_file("component", prefix.abs_path(manifest_rel)));
  // Every line is decoded before the first part is removed, so a malformed line or a path such as
  // "../x" stops the work with all parts still in place. An unknown kind shows up only in the
  // removal loop, where the rollback has to restore the parts already removed.
  std::vector<ComponentPart> parts;
  for (auto line : split_lines(text)) {
    auto part = decode_component_part(line);
    if (!part || !is_plain_relative_path(part->path)) return std::unexpected(corrupt(name));
    parts.push_back(std::move(*part));
  }

  PruneSet prune{.dirs = {}, .ancestors = {}, .root = prefix.path()};
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->kind == "file")
      TRY(transaction_remove_file(tx, name, it->path));
    else if (it->kind == "dir")
      TRY(transaction_remove_dir(tx, name, it->path));
    else
      return std::unexpected(corrupt(name));
    // Works on the path alone, so it does not matter that the part is already gone.
    prune_set_record(prune, it->path);
  }
  // Built after the last record, because it iterates over the finished set. Each directory is
  // removed before the next call, as the climb requires.
  PruneEmptyDirs empty(prune);
  while (auto dir = empty.next()) TRY(transaction_remove_dir(tx, name, *dir));

  // Removed after the pruning: while the manifest stands, the directory it lies in is not empty
  // and is left alone.
  TRY(transaction_remove_file(tx, name, manifest_rel));
  return tx;
}

}  // namespace vizadi::dist::component
