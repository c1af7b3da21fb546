// PrintComError: one line on standard error for a failed COM call.
#include <cstdio>
#include <string>

#include "zulcore/zulcore.h"

namespace {

struct KnownError {
  std::uint32_t code;
  const char* meaning;
};

// The codes that the camera library and its platform produce or pass on.
constexpr KnownError kKnownErrors[] = {
    {0x00000000, "Success"},
    {0x00000001, "Success, with nothing more to report"},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80070005, "Access is denied"},
    {0x80070006, "The handle is invalid"},
    {0x8007000E, "Not enough memory to complete this operation"},
    {0x80070057, "One or more arguments are invalid"},
    {0x8007007A, "The data area passed to a system call is too small"},
    {0x80070490, "Element not found (property not supported)"},
    {0x80070492, "The property set was not found"},
    {0x8007139F, "The group or resource is not in the correct state"},
    {0x80040110, "Class does not support aggregation"},
    {0x80040154, "Class not registered"},
    {0x800401F0, "CoInitialize has not been called"},
    {0x80010106, "Cannot change thread mode after it is set"},
    {0x80040209, "The operation cannot be performed because the pins are not connected"},
    {0x80040216, "An object or name was not found"},
    {0x80070032, "The request is not supported"},
    {0x800700EA, "More data is available"},
    {0xC00D36B0, "The media platform was not initialized"},
    {0xC00D36B9, "No more media types"},
    {0xC00D36E6, "The requested attribute was not found"},
};

const char* meaningOf(HRESULT hr) {
  for (const KnownError& e : kKnownErrors)
    if (e.code == static_cast<std::uint32_t>(hr)) return e.meaning;
  return "Unknown error";
}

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
    std::fprintf(stderr, "%s failed: 0x%08X %s\n", where.c_str(), static_cast<unsigned>(hr),
                 meaningOf(hr));
  } catch (...) {
    // Out of memory for the text: the code alone still gets out.
    std::fprintf(stderr, "COM error: 0x%08X\n", static_cast<unsigned>(hr));
  }
  return hr;
}
