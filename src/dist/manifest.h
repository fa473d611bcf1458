#pragma once
// The channel manifest model: plain values that own everything below them
// and copy deeply. Reading, lookups and writing are in manifest_toml.h; this
// header needs nothing of the error value, so errors.h may use it freely.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vizadi::dist {

// The full target triple, one text held unchanged; the model takes any text
// as a triple, without the grammar of toolchain names.
using TargetTriple = std::string;

// Hashing for the model's maps, keyed afresh in every process so that
// nothing can come to depend on their iteration order.
struct TextHash {
  std::size_t operator()(std::string_view text) const noexcept;
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash>;

// The identity of one component; no target stands for "*".
struct Component {
  std::string pkg;
  std::optional<TargetTriple> target;

  friend bool operator==(const Component&, const Component&) = default;
};

struct PackageBins {
  std::string url;   // the gzip tarball
  std::string hash;  // hex SHA-256 of the file at url
  std::optional<std::string> xz_url;
  std::optional<std::string> xz_hash;

  friend bool operator==(const PackageBins&, const PackageBins&) = default;
};

// One build of a package; available exactly when bins is present.
struct TargetedPackage {
  std::optional<PackageBins> bins;
  std::vector<Component> components;  // file order
  std::vector<Component> extensions;  // file order

  friend bool operator==(const TargetedPackage&, const TargetedPackage&) = default;
};

// One build that serves every target (TOML key "*").
struct Wildcard {
  TargetedPackage build;

  friend bool operator==(const Wildcard& a, const Wildcard& b);
};
// One build per target triple.
struct Targeted {
  std::unordered_map<TargetTriple, TargetedPackage, TextHash> builds;

  friend bool operator==(const Targeted&, const Targeted&) = default;
};
using PackageTargets = std::variant<Wildcard, Targeted>;

struct Package {
  std::string version;
  PackageTargets targets;

  friend bool operator==(const Package&, const Package&) = default;
};

struct Manifest {
  std::string manifest_version;
  std::string date;
  TextMap<Package> packages;
  TextMap<std::string> renames;          // old package name to new
  TextMap<std::string> reverse_renames;  // new package name to old

  // Maps compare by content, whatever their order.
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

bool targeted_package_eq(const TargetedPackage& a, const TargetedPackage& b);
bool manifest_eq(const Manifest& a, const Manifest& b);

}  // namespace vizadi::dist
