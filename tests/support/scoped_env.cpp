/*
 * Gives a test its own temporary root and an environment it can change freely. The constructor
 * makes the root and unsets variables that could steer the code under test. Changes made through
 * set() and unset() pass through remember() first, so the destructor can put the old values back
 * before it deletes the root.
 */
#include "tests/support/scoped_env.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace test_support {
namespace {

bool leaks_into_tests(std::string_view name) {
  static constexpr std::string_view exact[] = {
      "http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY",  "ftp_proxy",  "FTP_PROXY",     "all_proxy",
      "ALL_PROXY",  "no_proxy",    "NO_PROXY",    "USERPROFILE", "TOLVA_HOME", "SSL_CERT_FILE", "SSL_CERT_DIR",
  };
  for (auto e : exact)
    if (name == e) return true;
  return name.starts_with("VIZADI_") || name.starts_with("VELK_");
}

}  // namespace

ScopedEnv::ScopedEnv(const std::filesystem::path& base) {
  root_ = make_temp_dir("vizadi-test-", base);

  // The names are copied out first, because unsetenv() shifts the entries of environ under a loop
  // that is still walking it.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (leaks_into_tests(name)) names.emplace_back(name);
  }
  for (const auto& name : names) unset(name);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first change of a name is recorded: after set("A", "1") and set("A", "2") the saved
  // value is still the one from before the scope.
  if (saved_.contains(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

std::filesystem::path memory_scratch_dir() {
  const std::filesystem::path shm = "/dev/shm";
  std::error_code error;
  if (std::filesystem::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

}  // namespace test_support
