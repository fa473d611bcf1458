#pragma once
// The user's environment in the registry. Stands in for RegOpenKeyExW,
// RegQueryValueExW, RegSetValueExW, RegDeleteValueW and RegCloseKey on
// HKEY_CURRENT_USER\Environment, and for the WM_SETTINGCHANGE broadcast
// (SendMessageTimeoutA) that announces a change.
//
// The key is a small file, ".vizadi-registry" in the user's home
// (user_home_dir: USERPROFILE when set), replaced as a whole on every change.
// Values keep their type number and raw data bytes, as the registry does;
// value names match without regard to ASCII case.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// Value types, numbered as the registry numbers them.
using RegType = std::uint32_t;
inline constexpr RegType REG_NONE = 0;
inline constexpr RegType REG_SZ = 1;
inline constexpr RegType REG_EXPAND_SZ = 2;
inline constexpr RegType REG_BINARY = 3;
inline constexpr RegType REG_DWORD = 4;
inline constexpr RegType REG_DWORD_BIG_ENDIAN = 5;
inline constexpr RegType REG_LINK = 6;
inline constexpr RegType REG_MULTI_SZ = 7;
inline constexpr RegType REG_RESOURCE_LIST = 8;
inline constexpr RegType REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr RegType REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr RegType REG_QWORD = 11;

// The registry's own failures, under their Windows error codes; a failure
// of the store's file is the system error itself.
enum class RegistryErrc {
  FileNotFound = 2,       // ERROR_FILE_NOT_FOUND: no such value
  PathNotFound = 3,       // ERROR_PATH_NOT_FOUND: no home for the key
  InvalidParameter = 87,  // ERROR_INVALID_PARAMETER: a name the store cannot hold
  BadFileType = 222,      // ERROR_BAD_FILE_TYPE
  BadDb = 1009,           // ERROR_BADDB: the store's file is damaged
};
const std::error_category& registry_category();
std::error_code make_error_code(RegistryErrc e);

struct RegValue {
  RegType type;
  std::vector<std::byte> data;
};

// HKEY_CURRENT_USER\Environment, open for reading and writing. Every call
// reads the key as it is now.
class EnvironmentKey {
 public:
  // Fails with PathNotFound when the user has no home.
  static std::expected<EnvironmentKey, std::error_code> open();

  // FileNotFound when the value does not exist.
  std::expected<RegValue, std::error_code> query(std::string_view name) const;
  // Creates or replaces the value; a replaced value keeps its name's case.
  // A name holding a line break or NUL is InvalidParameter.
  std::expected<void, std::error_code> set(std::string_view name, RegType type, std::span<const std::byte> data);
  // FileNotFound when the value does not exist.
  std::expected<void, std::error_code> remove(std::string_view name);

  const std::filesystem::path& store() const { return store_; }

 private:
  explicit EnvironmentKey(std::filesystem::path store) : store_(std::move(store)) {}
  std::filesystem::path store_;
};

// Tells running programs that the environment changed.
void broadcast_environment_change();

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::RegistryErrc> : std::true_type {};
