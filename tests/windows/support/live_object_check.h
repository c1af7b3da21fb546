// The Windows form of the tests' live-object fixture. Windows' services keep no count of the
// objects they hand out that a test could read, so under Wine the fixture checks nothing; the
// Linux suite runs the same scenarios with our platform's count.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

namespace zul::test {

class LiveObjectTest : public ::testing::Test {};

}  // namespace zul::test
