/*
 * Opens an installer directory and installs its components through a transaction. Opening checks
 * the version file and reads the component names into a set; install picks the component's folder,
 * then walks its manifest.in, placing one part after another and noting it in a ComponentBuilder.
 * Registration comes last and hands the transaction back.
 */
#include "src/dist/component/package.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/utils/raw.h"
#include "src/utils/utils.h"

namespace vizadi::dist::component {

namespace fs = std::filesystem;

bool DirectoryPackage::contains(std::string_view name, std::optional<std::string_view> short_name) const {
  return components_.contains(std::string(name)) || (short_name && components_.contains(std::string(*short_name)));
}

Result<Transaction> DirectoryPackage::install(const InstalledComponents& target, std::string_view name,
                                              std::optional<std::string_view> short_name, Transaction owned) const {
  // Owned here, so that a failure rolls back before the caller sees it.
  Transaction tx = std::move(owned);
  auto corrupt = [&] { return std::unexpected(Error(kind::CorruptComponent{std::string(name)})); };
  // With "velk" listed, name "velk-x64" and short name "velk" give the folder "velk", while the
  // parts are still registered under "velk-x64".
  std::string_view folder = components_.contains(std::string(name)) ? name : short_name.value_or(name);
  // The folder is joined to path_ below, so a value such as "../x" would lead out of the package
  // directory.
  if (!utils::raw::is_single_path_component(name) || !utils::raw::is_single_path_component(folder)) return corrupt();

  fs::path root = path_ / folder;
  auto manifest = TRY(utils::read_file("package manifest", root / "manifest.in"));
  ComponentBuilder builder(target, std::string(name), std::move(tx));
  for (auto line : split_lines(manifest)) {
    auto part = decode_component_part(line);
    // A bad line fails the whole install even after good ones; the parts placed so far go back
    // with the transaction that the builder now owns.
    if (!part || (part->kind != "file" && part->kind != "dir") || !is_plain_relative_path(part->path))
      return corrupt();
    builder.parts.push_back(*part);
    auto& t = builder.transaction();
    auto src = root / part->path;
    bool file = part->kind == "file";
    if (copy_)
      TRY(file ? transaction_copy_file(t, name, part->path, src) : transaction_copy_dir(t, name, part->path, src));
    else
      TRY(file ? transaction_move_file(t, name, part->path, src) : transaction_move_dir(t, name, part->path, src));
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
