// UTF-16 <-> UTF-8 conversion for the platform's own code (names handed to Linux, %S arguments).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal.h"

namespace zul::platform {

// UTF-8 of a UTF-16 string; nullopt when it holds an unpaired surrogate.
std::optional<std::string> utf16ToUtf8(std::u16string_view text);

// Decodes one UTF-8 sequence from text at *pos, advancing *pos; malformed input gives U+FFFD and
// advances by one byte.
char32_t decodeUtf8(std::string_view text, std::size_t* pos);

}  // namespace zul::platform
