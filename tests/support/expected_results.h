// Results the tests expect from more than one suite, written as their published values so that a
// test does not take its expectation from the code under test.
#pragma once

#include <zulplatform/types.h>

namespace zul::test {

// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): an operation of the library's classes before a
// successful Initialize, and of the vendor library before its own.
inline constexpr HRESULT kNotInitialized = HResult(0x8007139F);

}  // namespace zul::test
