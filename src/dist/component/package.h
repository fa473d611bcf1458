#pragma once
// Component packages: sources from which components are installed into a
// prefix. Every package is in the end an installer directory on disk:
// "velk-installer-version" ("3"), "components" (one name a line) and one
// folder per component holding its "manifest.in" (one "file:" or "dir:"
// part a line) and the parts it names.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "src/dist/component/components.h"
#include "src/dist/component/transaction.h"
#include "src/dist/manifest.h"
#include "src/errors.h"

namespace vizadi::dist::component {

class ComponentPackage {
 public:
  virtual ~ComponentPackage() = default;

  // `name` is the full name (package, "-" and target when it has one);
  // true when it, or the `short_name` when given, is listed.
  virtual bool contains(std::string_view name, std::optional<std::string_view> short_name) const = 0;
  // Installs and registers `name` into the registry's prefix through the
  // transaction, which comes back on success; on failure it has been rolled
  // back, with every change of earlier calls.
  virtual Result<Transaction> install(const InstalledComponents& target, std::string_view name,
                                      std::optional<std::string_view> short_name, Transaction tx) const = 0;
  // The listed names, in no defined order.
  virtual std::vector<std::string> components() const = 0;
  // Developer-only form.
  virtual std::string debug() const = 0;
};

using ComponentNameSet = std::unordered_set<std::string, TextHash>;

// An opened installer directory; the directory's content belongs to whoever
// made it.
class DirectoryPackage final : public ComponentPackage {
 public:
  // `copy`: install copies the parts and leaves the directory as it was;
  // otherwise it moves them out (a rename each).
  DirectoryPackage(std::filesystem::path path, ComponentNameSet components, bool copy)
      : path_(std::move(path)), components_(std::move(components)), copy_(copy) {}

  bool contains(std::string_view name, std::optional<std::string_view> short_name) const override;
  // The component's folder is `name` when listed, else `short_name` when
  // given, else `name`; it is always registered as `name`.
  Result<Transaction> install(const InstalledComponents& target, std::string_view name,
                              std::optional<std::string_view> short_name, Transaction tx) const override;
  std::vector<std::string> components() const override;
  std::string debug() const override;

  const std::filesystem::path& path() const { return path_; }
  bool copy() const { return copy_; }

 private:
  std::filesystem::path path_;
  ComponentNameSet components_;
  bool copy_;
};

// Checks the version and reads the names; the package moves its parts.
Result<DirectoryPackage> open_directory_package(std::filesystem::path path);

}  // namespace vizadi::dist::component
