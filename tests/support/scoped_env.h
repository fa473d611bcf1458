#pragma once
// A clean, temporary world for one test: a fresh temporary root, and a
// process environment without proxy, trust-store, VIZADI_ or VELK_
// variables, restored when the scope ends.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
 public:
  // The fresh root is made in `base`.
  explicit ScopedEnv(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // A fresh directory, removed with the scope.
  const std::filesystem::path& root() const { return root_; }
  // Sets or unsets a variable for the rest of the scope.
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A folder in memory (/dev/shm) where the system has a writable one, else
// the temporary folder: for tests whose many flushes to the disk prove
// nothing but cost time.
std::filesystem::path memory_scratch_dir();

}  // namespace test_support
