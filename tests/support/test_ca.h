#pragma once
// A certificate authority made at test time, with one server certificate
// signed by it. Files live in a temporary directory as long as the object.
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class TestCa {
 public:
  // Names every test may rely on: "localhost", 127.0.0.1 and these made-up
  // hosts, which no test ever resolves (they are reached through the proxy).
  static constexpr const char* made_up_names[] = {"made-up.example", "other.example", "mirror.example", "dist.invalid"};

  // Server certificate for localhost, 127.0.0.1, made_up_names and extra_dns.
  explicit TestCa(const std::vector<std::string>& extra_dns = {});
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // One instance per test process, made on first use.
  static const TestCa& shared();

  const std::filesystem::path& ca_file() const { return ca_file_; }  // CA certificate, PEM
  // The CA certificate alone in a directory, named by its subject hash as
  // OpenSSL looks certificates up.
  const std::filesystem::path& ca_dir() const { return ca_dir_; }
  const std::filesystem::path& cert_file() const { return cert_file_; }  // server chain, PEM
  const std::filesystem::path& key_file() const { return key_file_; }    // server key, PEM

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path ca_dir_;
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
};

}  // namespace test_support
