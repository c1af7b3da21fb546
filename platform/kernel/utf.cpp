// UTF-8 <-> UTF-16 conversion.
#include "kernel/utf.h"

namespace zul::platform {
namespace {

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void appendUtf16(std::u16string* out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    *out += static_cast<char16_t>(0xD800 + (c >> 10));
    *out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    *out += static_cast<char16_t>(c);
  }
}

void appendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of text[*i] (a pair counts as one) and *i past it; nullopt for an unpaired
// surrogate.
std::optional<char32_t> decodeUtf16(std::u16string_view text, std::size_t* i) {
  const char32_t c = text[(*i)++];
  if (!isSurrogate(c)) return c;
  if (c >= 0xDC00 || *i >= text.size() || text[*i] < 0xDC00 || text[*i] > 0xDFFF)
    return std::nullopt;
  return 0x10000 + ((c - 0xD800) << 10) + (text[(*i)++] - 0xDC00);
}

}  // namespace

std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t* pos) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt((*pos)++);
  std::size_t extra;
  char32_t c, least;
  if (lead < 0x80) {
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte, or a lead that only overlong forms use
  }
  for (; extra > 0; --extra) {
    if (*pos >= text.size() || (byteAt(*pos) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byteAt((*pos)++) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || isSurrogate(c)) return std::nullopt;
  return c;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = decodeUtf8(text, &pos);
    if (!c) return std::nullopt;
    appendUtf16(&out, *c);
  }
  return out;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = decodeUtf16(text, &i);
    if (!c) return std::nullopt;
    appendUtf8(&out, *c);
  }
  return out;
}

std::u16string utf8ToUtf16Lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    appendUtf16(&out, decodeUtf8(text, &pos).value_or(kReplacementCharacter));
  return out;
}

std::string utf16ToUtf8Lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();)
    appendUtf8(&out, decodeUtf16(text, &i).value_or(kReplacementCharacter));
  return out;
}

}  // namespace zul::platform
