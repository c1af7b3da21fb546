// StringCchPrintfW and StringCchVPrintfW: bounded formatting with wide format strings.
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include <zulplatform/strings.h>

#include "kernel/utf.h"

namespace {

// The destination: characters past the capacity are dropped and remembered as a cut.
class Output {
 public:
  Output(WCHAR* dest, SIZE_T capacity) : dest_(dest), capacity_(capacity) {}

  void put(char16_t c) {
    if (length_ < capacity_)
      dest_[length_++] = c;
    else
      cut_ = true;
  }
  void fill(char16_t c, std::size_t count) {
    const std::size_t room = capacity_ - length_;
    if (count > room) {
      count = room;
      cut_ = true;
    }
    for (std::size_t i = 0; i < count; ++i) dest_[length_++] = c;
  }
  void putCodePoint(char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  void terminate() { dest_[length_] = 0; }
  bool cut() const { return cut_; }

 private:
  WCHAR* dest_;
  SIZE_T capacity_;  // characters before the terminator
  SIZE_T length_ = 0;
  bool cut_ = false;
};

enum class Size { kDefault, kChar, kShort, kLong32, kLong64, kPointer, kLongDouble, kWide };

struct FieldFormat {
  bool left = false, plus = false, space = false, zero = false, alternate = false;
  std::size_t width = 0;
  bool hasPrecision = false;
  std::size_t precision = 0;
  Size size = Size::kDefault;
};

// Widths and precisions are capped: output beyond the destination is dropped anyway.
constexpr std::size_t kMaxField = STRSAFE_MAX_CCH;

bool readNumber(const WCHAR*& p, std::size_t* value) {
  if (*p < u'0' || *p > u'9') return false;
  std::size_t v = 0;
  while (*p >= u'0' && *p <= u'9') {
    v = v * 10 + static_cast<std::size_t>(*p - u'0');
    if (v > kMaxField) v = kMaxField;
    ++p;
  }
  *value = v;
  return true;
}

// Pads to the field width around `body` of `length` characters written by `write`.
template <class Write>
void padded(Output& out, const FieldFormat& field, std::size_t length, Write write) {
  const std::size_t pad = field.width > length ? field.width - length : 0;
  if (!field.left) out.fill(u' ', pad);
  write();
  if (field.left) out.fill(u' ', pad);
}

void formatInteger(Output& out, const FieldFormat& field, char conversion,
                   unsigned long long magnitude, bool negative) {
  char digits[24];
  std::size_t count = 0;
  const unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  for (unsigned long long v = magnitude; v != 0; v /= base) digits[count++] = alphabet[v % base];
  std::size_t precision = field.hasPrecision ? field.precision : 1;
  if (conversion == 'o' && field.alternate && precision <= count) precision = count + 1;
  const std::size_t zeros = precision > count ? precision - count : 0;

  std::u16string_view prefix;
  const bool isSigned = conversion == 'd' || conversion == 'i';
  if (isSigned && negative)
    prefix = u"-";
  else if (isSigned && field.plus)
    prefix = u"+";
  else if (isSigned && field.space)
    prefix = u" ";
  else if (field.alternate && magnitude != 0 && conversion == 'x')
    prefix = u"0x";
  else if (field.alternate && magnitude != 0 && conversion == 'X')
    prefix = u"0X";

  const std::size_t length = prefix.size() + zeros + count;
  const bool zeroPad = field.zero && !field.left && !field.hasPrecision;
  const std::size_t pad = field.width > length ? field.width - length : 0;
  if (!field.left && !zeroPad) out.fill(u' ', pad);
  for (char16_t c : prefix) out.put(c);
  if (zeroPad) out.fill(u'0', pad);
  out.fill(u'0', zeros);
  while (count > 0) out.put(static_cast<char16_t>(digits[--count]));
  if (field.left) out.fill(u' ', pad);
}

void formatWideString(Output& out, const FieldFormat& field, const WCHAR* s) {
  std::u16string_view text = s ? std::u16string_view(s) : std::u16string_view(u"(null)");
  if (field.hasPrecision && field.precision < text.size()) text = text.substr(0, field.precision);
  padded(out, field, text.size(), [&] {
    for (char16_t c : text) out.put(c);
  });
}

void formatNarrowString(Output& out, const FieldFormat& field, const char* s) {
  const std::string_view source = s ? std::string_view(s) : std::string_view("(null)");
  const std::u16string text = zul::platform::utf8ToUtf16Lossy(source);
  formatWideString(out, field, text.c_str());
}

// Floating point through the C library's formatting, which follows the same rules. The format is
// assembled here from the parsed flags only, so it is not a caller-controlled string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class Float>
void formatFloat(Output& out, const FieldFormat& field, char conversion, Float value) {
  std::string format = "%";
  if (field.left) format += '-';
  if (field.plus) format += '+';
  if (field.space) format += ' ';
  if (field.zero) format += '0';
  if (field.alternate) format += '#';
  format += "*.*";
  if (std::is_same_v<Float, long double>) format += 'L';
  format += conversion;
  const int width = static_cast<int>(field.width > 4096 ? 4096 : field.width);
  const int precision =
      field.hasPrecision ? static_cast<int>(field.precision > 4096 ? 4096 : field.precision) : 6;
  const int needed = std::snprintf(nullptr, 0, format.c_str(), width, precision, value);
  if (needed <= 0) return;
  std::string text(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(text.data(), text.size(), format.c_str(), width, precision, value);
  for (int i = 0; i < needed; ++i)
    out.put(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
}

#pragma GCC diagnostic pop

// Formats pszFormat into out; false for a malformed or unsupported conversion.
bool format(Output& out, const WCHAR* f, va_list* args) {
  while (*f) {
    if (*f != u'%') {
      out.put(*f++);
      continue;
    }
    ++f;
    FieldFormat field;
    for (;; ++f) {
      if (*f == u'-')
        field.left = true;
      else if (*f == u'+')
        field.plus = true;
      else if (*f == u' ')
        field.space = true;
      else if (*f == u'0')
        field.zero = true;
      else if (*f == u'#')
        field.alternate = true;
      else
        break;
    }
    if (*f == u'*') {
      const int w = va_arg(*args, int);
      if (w < 0) field.left = true;
      const long long magnitude = w < 0 ? -static_cast<long long>(w) : w;
      field.width = static_cast<std::size_t>(magnitude);
      ++f;
    } else {
      readNumber(f, &field.width);
    }
    if (*f == u'.') {
      ++f;
      field.hasPrecision = true;
      if (*f == u'*') {
        const int p = va_arg(*args, int);
        field.hasPrecision = p >= 0;  // a negative precision counts as none
        field.precision = p >= 0 ? static_cast<std::size_t>(p) : 0;
        ++f;
      } else if (!readNumber(f, &field.precision)) {
        field.precision = 0;
      }
    }
    if (f[0] == u'h' && f[1] == u'h')
      field.size = Size::kChar, f += 2;
    else if (f[0] == u'h')
      field.size = Size::kShort, f += 1;
    else if (f[0] == u'l' && f[1] == u'l')
      field.size = Size::kLong64, f += 2;
    else if (f[0] == u'l')
      field.size = Size::kLong32, f += 1;
    else if (f[0] == u'w')
      field.size = Size::kWide, f += 1;
    else if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4')
      field.size = Size::kLong64, f += 3;
    else if (f[0] == u'I' && f[1] == u'3' && f[2] == u'2')
      field.size = Size::kLong32, f += 3;
    else if (f[0] == u'I' || f[0] == u'z' || f[0] == u't')
      field.size = Size::kPointer, f += 1;
    else if (f[0] == u'j')
      field.size = Size::kLong64, f += 1;
    else if (f[0] == u'L')
      field.size = Size::kLongDouble, f += 1;

    const char16_t conversion = *f;
    if (conversion == 0) return false;
    ++f;
    switch (conversion) {
      case u'%':
        out.put(u'%');
        break;
      case u'd':
      case u'i': {
        long long v;
        switch (field.size) {
          case Size::kChar:
            v = static_cast<signed char>(va_arg(*args, int));
            break;
          case Size::kShort:
            v = static_cast<short>(va_arg(*args, int));
            break;
          case Size::kLong64:
            v = va_arg(*args, long long);
            break;
          case Size::kPointer:
            v = va_arg(*args, std::intptr_t);
            break;
          default:
            v = va_arg(*args, int);
            break;  // int and LONG are both 32-bit
        }
        const unsigned long long magnitude =
            v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        formatInteger(out, field, static_cast<char>(conversion), magnitude, v < 0);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        unsigned long long v;
        switch (field.size) {
          case Size::kChar:
            v = static_cast<unsigned char>(va_arg(*args, unsigned));
            break;
          case Size::kShort:
            v = static_cast<unsigned short>(va_arg(*args, unsigned));
            break;
          case Size::kLong64:
            v = va_arg(*args, unsigned long long);
            break;
          case Size::kPointer:
            v = va_arg(*args, std::uintptr_t);
            break;
          default:
            v = va_arg(*args, unsigned);
            break;
        }
        formatInteger(out, field, static_cast<char>(conversion), v, false);
        break;
      }
      case u'p': {
        FieldFormat p = field;
        p.hasPrecision = true;
        p.precision = sizeof(void*) * 2;
        p.alternate = false;
        formatInteger(out, p, 'X', reinterpret_cast<std::uintptr_t>(va_arg(*args, void*)), false);
        break;
      }
      case u'c':
      case u'C': {
        const bool narrow = conversion == u'C'
                                ? field.size != Size::kLong32 && field.size != Size::kWide
                                : field.size == Size::kShort;
        const int v = va_arg(*args, int);
        const char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                  : static_cast<char16_t>(v);
        padded(out, field, 1, [&] { out.put(c); });
        break;
      }
      case u's':
      case u'S': {
        const bool narrow = conversion == u'S'
                                ? field.size != Size::kLong32 && field.size != Size::kWide
                                : field.size == Size::kShort;
        if (narrow)
          formatNarrowString(out, field, va_arg(*args, const char*));
        else
          formatWideString(out, field, va_arg(*args, const WCHAR*));
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (field.size == Size::kLongDouble)
          formatFloat(out, field, static_cast<char>(conversion), va_arg(*args, long double));
        else
          formatFloat(out, field, static_cast<char>(conversion), va_arg(*args, double));
        break;
      default:
        return false;  // includes %n, which writes through an argument and is refused
    }
  }
  return true;
}

}  // namespace

// Formats into pszDest, which holds cchDest characters, from the wide format pszFormat and the
// arguments in argList (conversions as listed in the header).
//   S_OK                           the whole result fitted
//   STRSAFE_E_INSUFFICIENT_BUFFER  the result was cut to cchDest - 1 characters (still terminated)
//   STRSAFE_E_INVALID_PARAMETER    cchDest is 0 (nothing written) or above STRSAFE_MAX_CCH, a null
//                                  pointer, or a malformed conversion (an empty string written when
//                                  pszDest is usable)
// Context: any thread.
HRESULT StringCchVPrintfW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszFormat, va_list argList) {
  if (pszDest == nullptr || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
  if (cchDest > STRSAFE_MAX_CCH || pszFormat == nullptr) {
    pszDest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  Output out(pszDest, cchDest - 1);
  va_list args;
  va_copy(args, argList);
  const bool ok = format(out, pszFormat, &args);
  va_end(args);
  if (!ok) {
    pszDest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  out.terminate();
  return out.cut() ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

// StringCchVPrintfW with the arguments given directly; the same results.
HRESULT StringCchPrintfW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  const HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
  va_end(args);
  return hr;
}
