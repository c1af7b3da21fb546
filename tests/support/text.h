// Text helpers for tests: UTF-16 to UTF-8 for readable assertion messages.
#pragma once

#include <string>
#include <string_view>

namespace zul::test {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

}  // namespace zul::test
