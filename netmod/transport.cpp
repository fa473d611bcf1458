/*
 * Keeps one copy of the settings behind a mutex; reads and replacements take the lock, so no
 * reader sees a half-written value.
 */
#include "netmod/transport.h"

#include <mutex>

namespace download {
namespace {

std::mutex settings_mutex;
TransportSettings current_settings;

}  // namespace

TransportSettings transport_settings() {
  std::lock_guard lock(settings_mutex);
  return current_settings;
}

void set_transport_settings(TransportSettings settings) {
  std::lock_guard lock(settings_mutex);
  current_settings = std::move(settings);
}

}  // namespace download
