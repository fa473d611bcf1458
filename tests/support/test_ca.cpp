/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and writes them
 * as PEM files. Both certificates are built in the same order: make_cert() fills in the fields,
 * add_ext() adds the extensions, and sign() comes last because the signature covers all of that. A
 * failed step that goes through check() ends the constructor with an exception.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context is where "hash" finds the subject's public key and "keyid:always" finds the
  // issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  // X509_add_ext() stores a copy, so ext still belongs to this function and is freed below.
  check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

// Issued by `issuer` (or self-signed when null), valid from an hour ago for 30 days.
Cert make_cert(const char* common_name, EVP_PKEY* key, X509* issuer, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("vizadi tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate copies its own subject as issuer, so the subject entries above have
  // to be in place by now.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  return cert;
}

// X509_sign() returns the size of the signature, not 1, and 0 on failure.
void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing"); }

void write_pem(const std::filesystem::path& path, X509* first, X509* second, EVP_PKEY* key) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "w"), std::fclose);
  check(f != nullptr, "opening a PEM file");
  if (first != nullptr) check(PEM_write_X509(f.get(), first) == 1, "writing a certificate");
  if (second != nullptr) check(PEM_write_X509(f.get(), second) == 1, "writing a certificate");
  // With no cipher given, the key is written unencrypted and can be read without a passphrase.
  if (key != nullptr)
    check(PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
}

}  // namespace

TestCa::TestCa(const std::vector<std::string>& extra_dns) {
  dir_ = make_temp_dir("vizadi-ca-");
  ca_file_ = dir_ / "ca.pem";
  cert_file_ = dir_ / "server-chain.pem";
  key_file_ = dir_ / "server-key.pem";

  Key ca_key = make_key();
  Cert ca = make_cert("vizadi test CA", ca_key.get(), nullptr, 1);
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // This has to come before the next line: the CA is its own issuer, so its authority identifier
  // is copied from this one.
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(ca.get(), ca_key.get());

  std::string san = "DNS:localhost,IP:127.0.0.1";
  for (const char* name : made_up_names) san += std::string(",DNS:") + name;
  // An extra name "a.test" ends up as ",DNS:a.test" after the fixed names.
  for (const auto& name : extra_dns) san += ",DNS:" + name;

  Key server_key = make_key();
  Cert server = make_cert("localhost", server_key.get(), ca.get(), 2);
  add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  add_ext(server.get(), ca.get(), NID_subject_alt_name, san.c_str());
  sign(server.get(), ca_key.get());

  write_pem(ca_file_, ca.get(), nullptr, nullptr);
  ca_dir_ = dir_ / "certs";
  std::filesystem::create_directory(ca_dir_);
  char hashed[16];
  // Eight hex digits, ".0" and the closing null take 11 of the 16 bytes. The number after the dot
  // tells apart certificates with equal hashes; here there is only one.
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
  write_pem(ca_dir_ / hashed, ca.get(), nullptr, nullptr);
  // The server's own certificate goes first and its issuer second, the order in which TLS sends a
  // chain.
  write_pem(cert_file_, server.get(), ca.get(), nullptr);
  write_pem(key_file_, nullptr, nullptr, server_key.get());
}

TestCa::~TestCa() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

const TestCa& TestCa::shared() {
  // Initialised once even if several threads call at the same time, and destroyed at normal
  // process exit, which removes its directory.
  static const TestCa ca;
  return ca;
}

}  // namespace test_support
