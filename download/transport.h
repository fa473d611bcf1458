#pragma once
// Settings both network back ends read at every download. The defaults are
// the program's; tests shorten the limit and trust their own certificate
// authority.
#include <chrono>
#include <filesystem>

namespace download {

struct TransportSettings {
  // Limit on connecting, and on each wait for more data of a response.
  std::chrono::milliseconds time_limit{30000};
  // Certificate authorities to trust; empty: those SSL_CERT_FILE and
  // SSL_CERT_DIR name, each in place of the system's file or directory.
  std::filesystem::path ca_file{};
};

TransportSettings transport_settings();
void set_transport_settings(TransportSettings settings);

}  // namespace download
