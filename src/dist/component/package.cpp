#include "src/dist/component/package.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi::dist::component {

namespace fs = std::filesystem;

bool DirectoryPackage::contains(std::string_view name, std::optional<std::string_view> short_name) const {
  return components_.contains(std::string(name)) || (short_name && components_.contains(std::string(*short_name)));
}

namespace {

// A path as the walk of a folder gives it back: plain names only.
bool is_plain_name_path(const fs::path& path) {
  return !path.empty() && path.lexically_normal() == path && path.has_filename();
}

// Whether `outer` is `inner` or one of the folders above it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// The highest folder above a file that the prefix lacks, below the folders
// of VELKLIB_DIR, which the transaction's journal makes at its first
// change; none when the prefix has the file's folder or cannot say.
std::optional<fs::path> highest_missing_folder(const InstallPrefix& prefix, const fs::path& file) {
  const fs::path registry(VELKLIB_DIR);
  fs::path folder;
  bool missing = false;
  for (const auto& name : file.parent_path()) {
    folder /= name;
    if (!missing) {
      std::error_code ec;
      missing = fs::symlink_status(prefix.abs_path(folder), ec).type() == fs::file_type::not_found;
      if (!missing && ec) return std::nullopt;
    }
    if (missing && !is_within(registry, folder)) return folder;
  }
  return std::nullopt;
}

// The files of a component that can move with a whole folder: each folder
// that the prefix lacks and under which the unpacked tree holds exactly the
// files listed there (no other file, no empty folder, no "dir" part above,
// at or below it, and not the registry's) moves in one change: one rename
// and one journal record in place of one for each file. The rest moves file
// by file. Keyed by the folder, the value is whether it has moved yet.
std::map<fs::path, bool> folders_that_move_whole(const InstallPrefix& prefix, const fs::path& root,
                                                 const std::vector<ComponentPart>& parts) {
  std::map<fs::path, std::set<std::string>> listed;  // folder -> the files listed under it
  std::set<fs::path> listed_twice;                   // these move file by file, for the conflict
  std::vector<fs::path> dir_parts;
  // Files share folders: each folder is looked up in the prefix once.
  std::map<std::string, std::optional<fs::path>> folder_of_parent;
  for (const auto& part : parts) {
    if (!is_plain_name_path(part.path)) return {};
    if (part.kind == "dir") {
      dir_parts.push_back(part.path);
      continue;
    }
    const std::string parent = part.path.parent_path().native();
    auto found = folder_of_parent.find(parent);
    if (found == folder_of_parent.end())
      found = folder_of_parent.emplace(parent, highest_missing_folder(prefix, part.path)).first;
    if (!found->second) continue;
    if (!listed[*found->second].insert(part.path.native()).second) listed_twice.insert(*found->second);
  }
  auto overlaps = [](const fs::path& a, const fs::path& b) { return is_within(a, b) || is_within(b, a); };
  // The transaction's journal and the registry live in VELKLIB_DIR, which
  // they make at their first change.
  dir_parts.emplace_back(VELKLIB_DIR);
  std::map<fs::path, bool> whole;
  for (const auto& [folder, files] : listed) {
    if (listed_twice.contains(folder) ||
        std::ranges::any_of(dir_parts, [&](const fs::path& d) { return overlaps(d, folder); }))
      continue;
    // The folders that the listed files need, the folder itself among them.
    std::set<std::string> folders = {folder.native()};
    for (const auto& file : files)
      for (fs::path up = fs::path(file).parent_path(); up != folder; up = up.parent_path()) folders.insert(up.native());
    // Every entry of the unpacked folder must be one of these, and each of
    // them must be there.
    std::size_t left = files.size() + folders.size() - 1;
    bool exact = true;
    std::error_code ec;
    const fs::path unpacked = root / folder;
    for (fs::recursive_directory_iterator it(unpacked, ec), end; exact && !ec && it != end; it.increment(ec)) {
      // The walk's paths begin with the unpacked folder's; the types come
      // from the folder's listing where it gives them.
      const std::string rel = folder.native() + it->path().native().substr(unpacked.native().size());
      exact = !it->is_symlink(ec) &&
              ((it->is_regular_file(ec) && files.contains(rel)) || (it->is_directory(ec) && folders.contains(rel)));
      --left;
    }
    if (!ec && exact && left == 0) whole.emplace(folder, false);
  }
  return whole;
}

}  // namespace

Result<Transaction> DirectoryPackage::install(const InstalledComponents& target, std::string_view name,
                                              std::optional<std::string_view> short_name, Transaction owned) const {
  // Owned here, so that a failure rolls back before the caller sees it.
  Transaction tx = std::move(owned);
  auto corrupt = [&] { return std::unexpected(Error(kind::CorruptComponent{std::string(name)})); };
  std::string_view folder = components_.contains(std::string(name)) ? name : short_name.value_or(name);
  if (!utils::raw::is_single_path_component(name) || !utils::raw::is_single_path_component(folder)) return corrupt();

  fs::path root = path_ / folder;
  auto manifest = TRY(utils::read_file("package manifest", root / "manifest.in"));
  std::vector<ComponentPart> parts;
  for (auto line : split_lines(manifest)) {
    auto part = decode_component_part(line);
    if (!part || (part->kind != "file" && part->kind != "dir") || !is_plain_relative_path(part->path)) return corrupt();
    parts.push_back(std::move(*part));
  }
  auto whole = copy_ ? std::map<fs::path, bool>() : folders_that_move_whole(target.prefix(), root, parts);
  // The folder of `whole` that holds a file, if any.
  auto whole_folder = [&](const fs::path& file) -> std::map<fs::path, bool>::iterator {
    for (fs::path up = file.parent_path(); !up.empty(); up = up.parent_path())
      if (auto found = whole.find(up); found != whole.end()) return found;
    return whole.end();
  };

  ComponentBuilder builder(target, std::string(name), std::move(tx));
  for (const auto& part : parts) {
    builder.parts.push_back(part);
    auto& t = builder.transaction();
    auto src = root / part.path;
    bool file = part.kind == "file";
    if (copy_) {
      TRY(file ? transaction_copy_file(t, name, part.path, src) : transaction_copy_dir(t, name, part.path, src));
    } else if (auto moving = file ? whole_folder(part.path) : whole.end(); moving != whole.end()) {
      if (!moving->second) TRY(transaction_move_dir(t, name, moving->first, root / moving->first));
      moving->second = true;
    } else {
      TRY(file ? transaction_move_file(t, name, part.path, src) : transaction_move_dir(t, name, part.path, src));
    }
  }
  return register_component(std::move(builder));
}

std::vector<std::string> DirectoryPackage::components() const {
  return std::vector<std::string>(components_.begin(), components_.end());
}

std::string DirectoryPackage::debug() const {
  return fmt::format("DirectoryPackage {{ path: {}, components: {{{}}}, copy: {} }}", quoted_path(path_),
                     fmt::join(components(), ", "), copy_);
}

Result<DirectoryPackage> open_directory_package(fs::path path) {
  auto version_text = TRY(utils::read_file("installer version", path / INSTALLER_VERSION_FILE));
  // Trimming lets a version file that ends in a newline match.
  auto version = trim_whitespace(version_text);
  if (version != INSTALLER_VERSION) return std::unexpected(Error(kind::BadInstallerVersion{std::string(version)}));
  auto names = TRY(utils::read_file("package components", path / COMPONENTS_FILE));
  ComponentNameSet components;
  for (auto line : split_lines(names)) components.emplace(line);
  // The path is moved out last, because both reads above still need it.
  return DirectoryPackage(std::move(path), std::move(components), false);
}

}  // namespace vizadi::dist::component
