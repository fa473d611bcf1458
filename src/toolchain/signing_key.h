#pragma once
// The built-in signing public key, an ASCII-armoured OpenPGP public-key
// block. A public key is no secret: it ships with the program, and
// VIZADI_GPG_KEY names a file that replaces it.
#include <string_view>

namespace vizadi {

extern const std::string_view BUILTIN_SIGNING_KEY;

}  // namespace vizadi
