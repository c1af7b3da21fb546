// zulcam's JSON output: documents built with nlohmann-json, keys in the order given.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zulcam {

using Json = nlohmann::ordered_json;

// The document on one line. Besides JSON's own escapes, DEL and the C1 controls are escaped too
// (a terminal acts on them: a camera's name must not), and bytes that are not UTF-8 become U+FFFD.
std::string dumpJson(const Json& document);

}  // namespace zulcam
