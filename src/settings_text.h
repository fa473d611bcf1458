#pragma once
// The settings file's text read into Settings. Every proxied call reads it,
// so the plain form that this program writes (one "key = string" a line, the
// three top-level keys, then the "[overrides]" table in key order) is read
// directly, in one pass without a value tree; any other text goes through
// the TOML reader. Both give the same settings and the same errors.
#include <optional>
#include <string_view>

#include "src/errors.h"
#include "src/settings.h"

namespace vizadi {

// What parse_toml and then settings_from_toml make of the text, a parse
// failure as ParsingSettings.
Result<Settings> settings_from_text(std::string_view text);

// The direct reading alone: none when the text is not in the plain form,
// which only the TOML reader can then judge. The text must be UTF-8.
std::optional<Result<Settings>> scan_plain_settings(std::string_view text);

}  // namespace vizadi
