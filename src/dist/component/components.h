#pragma once
// The installed-components registry of a prefix, in "lib/velklib": which
// components are installed ("components", one name a line) and which files
// and directories each placed ("manifest-" + name, one part a line), with
// its format version in "velk-installer-version". It holds no state beyond
// these files, and every change it makes goes through a Transaction, so the
// registry and the content it describes roll back together.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/dist/component/transaction.h"
#include "src/dist/prefix.h"
#include "src/errors.h"

namespace vizadi::dist::component {

inline constexpr std::string_view INSTALLER_VERSION_FILE = "velk-installer-version";
inline constexpr std::string_view COMPONENTS_FILE = "components";
inline constexpr std::string_view COMPONENT_MANIFEST_PREFIX = "manifest-";
// The registry's format version, also that of installer directories.
inline constexpr std::string_view INSTALLER_VERSION = "3";

// One line of a component manifest: a kind ("file" or "dir" when valid) and
// a path relative to the prefix.
struct ComponentPart {
  std::string kind;
  std::filesystem::path path;

  // "<kind>:<path>\n"; what cannot be shown as text becomes U+FFFD.
  std::string encode() const;
  friend bool operator==(const ComponentPart&, const ComponentPart&) = default;
};

// Kind before the first ":", path after it; nothing for a line without ":".
std::optional<ComponentPart> decode_component_part(std::string_view line);
// Relative by the host's rules and without a ".." component.
bool is_plain_relative_path(const std::filesystem::path& path);
// Lines split at "\n", one "\r" before it dropped, no line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);
// Without leading and trailing Unicode white space; `text` is UTF-8.
std::string_view trim_whitespace(std::string_view text);

class InstalledComponents {
 public:
  explicit InstalledComponents(InstallPrefix prefix) : prefix_(std::move(prefix)) {}
  const InstallPrefix& prefix() const { return prefix_; }

 private:
  InstallPrefix prefix_;
};

struct InstalledComponent {
  InstallPrefix prefix;
  std::string name;  // exactly as its line in "components"
};

// The state of one component while it is installed. It owns the
// transaction: releasing the builder rolls the transaction back.
class ComponentBuilder {
 public:
  ComponentBuilder(const InstalledComponents& components, std::string name, Transaction tx)
      : prefix_(components.prefix()), name_(std::move(name)), tx_(std::move(tx)) {}

  const InstallPrefix& prefix() const { return prefix_; }
  const std::string& name() const { return name_; }
  Transaction& transaction() { return tx_; }

  // In installation order; append each part before placing it.
  std::vector<ComponentPart> parts;

 private:
  friend Result<Transaction> register_component(ComponentBuilder builder);

  InstallPrefix prefix_;
  std::string name_;
  Transaction tx_;
};

// Checks the format version when the version file is there; creates nothing.
Result<InstalledComponents> open_installed_components(const InstallPrefix& prefix);
// In file order; empty when "components" is not a file.
Result<std::vector<InstalledComponent>> list_installed_components(const InstalledComponents& components);
// The first with exactly this name.
Result<std::optional<InstalledComponent>> installed_component_for(const InstalledComponents& components,
                                                                  std::string_view name);

// Writes the component manifest, appends the name to "components" and
// writes the version file. On failure the transaction has been rolled back.
Result<Transaction> register_component(ComponentBuilder builder);
// Drops the name from "components", removes every part (last first) and the
// directories that became empty, then the component manifest. On failure the
// transaction has been rolled back.
Result<Transaction> uninstall_component(const InstalledComponent& component, Transaction tx);

}  // namespace vizadi::dist::component
