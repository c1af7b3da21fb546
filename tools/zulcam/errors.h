// Error reporting of zulcam: HRESULT names and meanings, error lines and exit statuses.
#pragma once

#include <string>
#include <string_view>

#include <zulplatform/types.h>

namespace zulcam {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the library, the platform or the camera failed
inline constexpr int kExitUsage = 2;    // the command line is wrong

// The symbolic name of a result ("E_INVALIDARG"), or empty when it is not one we know.
std::string_view hresultName(HRESULT hr);
// What a result means, in a few words; for an unknown code a description of its parts.
std::string hresultMeaning(HRESULT hr);
// "0x80070057 E_INVALIDARG (one or more arguments are not valid)".
std::string describeHresult(HRESULT hr);

// Prints "zulcam: WHAT failed: <describeHresult>[; HINT]" on standard error, one line, and
// returns kExitFailure.
int reportFailure(std::string_view what, HRESULT hr, std::string_view hint = {});
// Prints "zulcam: MESSAGE" on standard error and returns `status`.
int reportError(std::string_view message, int status = kExitFailure);

}  // namespace zulcam
