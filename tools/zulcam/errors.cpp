// Error reporting of zulcam: results named from the one table of codes, error lines, exit statuses.
#include "errors.h"

#include <cstdio>

#include <zulplatform/types.h>

#include "text.h"
#include "zulcore/result_codes.h"

namespace zulcam {

namespace {

const char* facilityName(int facility) {
  switch (facility) {
    case 0:
      return "null";
    case 1:
      return "RPC";
    case 2:
      return "dispatch";
    case 3:
      return "storage";
    case 4:
      return "interface";
    case 7:
      return "Win32";
    case 8:
      return "Windows";
    case 13:
      return "Media Foundation";
    default:
      return nullptr;
  }
}

}  // namespace

std::string_view hresultName(HRESULT hr) {
  const zul::core::ResultCode* row = zul::core::findResultCode(static_cast<std::uint32_t>(hr));
  return row ? row->name : "";
}

std::string hresultMeaning(HRESULT hr) {
  if (const zul::core::ResultCode* row = zul::core::findResultCode(static_cast<std::uint32_t>(hr)))
    return row->meaning;
  const auto bits = static_cast<ULONG>(hr);
  const int facility = static_cast<int>((bits >> 16) & 0x1FFF);
  std::string text = SUCCEEDED(hr) ? "success code" : "failure code";
  if (const char* name = facilityName(facility)) {
    text += std::string(" of facility ") + name;
  } else {
    text += " of facility " + std::to_string(facility);
  }
  text += ", code " + std::to_string(bits & 0xFFFF);
  if (facility == 7) text = "Win32 error " + std::to_string(bits & 0xFFFF);
  return text;
}

std::string describeHresult(HRESULT hr) {
  std::string text = hex32(static_cast<ULONG>(hr));
  const std::string_view name = hresultName(hr);
  if (!name.empty()) {
    text += ' ';
    text += name;
  }
  text += " (" + hresultMeaning(hr) + ")";
  return text;
}

int reportFailure(std::string_view what, HRESULT hr, std::string_view hint) {
  std::string line = "zulcam: " + std::string(what) + " failed: " + describeHresult(hr);
  if (!hint.empty()) line += "; " + std::string(hint);
  line += '\n';
  std::fputs(line.c_str(), stderr);
  return kExitFailure;
}

int reportError(std::string_view message, int status) {
  std::fprintf(stderr, "zulcam: %.*s\n", static_cast<int>(message.size()), message.data());
  return status;
}

}  // namespace zulcam
