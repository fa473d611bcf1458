#pragma once
// Which bytes are text. Stands in for the strict conversion of the Windows
// interfaces' UTF-16 to UTF-8 (WideCharToMultiByte with
// WC_ERR_INVALID_CHARS), which fails on an unpaired surrogate: here names
// and values are bytes, and text is what is valid UTF-8.
#include <string_view>

namespace platform {

// Valid UTF-8: no stray or missing continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace platform
