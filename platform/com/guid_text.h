// The GUID text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" for the platform's own code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <zulplatform/types.h>

#include "internal.h"

namespace zul::platform {

// Parses the 38-character braced form, or the same 36 characters without braces; hex digits in
// either case. Nothing else is accepted (no spaces, no trailing text).
std::optional<GUID> parseGuid(std::string_view text);
std::optional<GUID> parseGuid(std::u16string_view text);

// The braced form with upper-case hex digits.
std::string formatGuid(const GUID& guid);

}  // namespace zul::platform
