// zulcam's JSON output.
#include "json_output.h"

#include <cstdio>

namespace zulcam {

std::string dumpJson(const Json& document) {
  const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Outside strings the text is ASCII without DEL, so these bytes lie inside strings.
  std::string out;
  out.reserve(text.size());
  char escape[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (c == 0x7F || (c == 0xC2 && next >= 0x80 && next < 0xA0)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c == 0x7F ? c : next);
      out += escape;
      i += c == 0x7F ? 0 : 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace zulcam
