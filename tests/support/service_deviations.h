// Answers of the system's services that a test shared by the Linux and the Windows suite must not
// check where the services deviate from the original's documented ones. On Linux the platform gives
// the original's answers, so nothing deviates; the Windows suite's form of this header
// (tests/windows/support/) lists where Wine answers otherwise (docs/windows.md).
#pragma once

namespace zul::test {

// Why `answer` (a name the shared test gives the check) is not the original's on these services,
// or null when it is.
inline const char* serviceDeviation(const char* /*answer*/) { return nullptr; }

}  // namespace zul::test
