// The one UTF-8 <-> UTF-16 conversion of the tree: strict forms that refuse malformed text and
// lossy forms that put U+FFFD in its place. The code-page functions, the parser of machine
// descriptions, the V4L2 back end and the tests all convert through these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal.h"

namespace zul::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the UTF-8 sequence at text[*pos] (which must be inside text) and moves *pos past it.
// Malformed is nullopt: a byte that cannot start a sequence, a sequence cut short (by the end or by
// a byte that is not a continuation), an overlong form, a surrogate or a value past U+10FFFF.
// *pos then moves past the lead byte and the continuation bytes that followed it, so that one
// malformed sequence counts once.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t* pos);

// Strict: nullopt when the UTF-8 is malformed (see decodeUtf8) or the UTF-16 holds an unpaired
// surrogate.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);
std::optional<std::string> utf16ToUtf8(std::u16string_view text);

// Lossy: each malformed sequence or unpaired surrogate becomes one U+FFFD.
std::u16string utf8ToUtf16Lossy(std::string_view text);
std::string utf16ToUtf8Lossy(std::u16string_view text);

}  // namespace zul::platform
