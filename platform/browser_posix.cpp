#include "platform/browser.h"
#include "platform/process.h"

namespace platform {

bool open_in_browser(const std::filesystem::path& path) {
  // A relative path that begins with "-" would read as an option.
  std::string target = path.native();
  if (target.starts_with('-')) target = "./" + target;
  auto opener = spawn(Command("xdg-open").arg(std::move(target)));
  if (!opener) return false;
  auto status = opener->wait();
  return status && *status == 0;
}

}  // namespace platform
