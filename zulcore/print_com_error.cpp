// PrintComError: one line on standard error for a failed COM call.
#include <cstdio>
#include <string>

#include "zulcore/result_codes.h"
#include "zulcore/zulcore.h"

namespace {

// UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string utf8(const WCHAR* text) {
  std::string out;
  for (; *text != 0; ++text) {
    std::uint32_t c = *text;
    if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[1]) - 0xDC00);
      ++text;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

ZUL_CORE_API HRESULT PrintComError(HRESULT hr, const WCHAR* context) {
  try {
    const std::string where = context != nullptr ? utf8(context) : "(no context)";
    const auto value = static_cast<std::uint32_t>(hr);
    if (const zul::core::ResultCode* row = zul::core::findResultCode(value))
      std::fprintf(stderr, "%s failed: 0x%08X %s (%s)\n", where.c_str(), value, row->name,
                   row->meaning);
    else
      std::fprintf(stderr, "%s failed: 0x%08X (a code without a name)\n", where.c_str(), value);
  } catch (...) {
    // Out of memory for the text: the code alone still gets out.
    std::fprintf(stderr, "COM error: 0x%08X\n", static_cast<unsigned>(hr));
  }
  return hr;
}
