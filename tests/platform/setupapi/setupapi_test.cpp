// The device-property database: listing order, the size-query and last-error protocol of
// SetupDiGetDeviceRegistryPropertyW, and handle and argument errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zulplatform/kernel.h>
#include <zulplatform/platform.h>
#include <zulplatform/setupapi.h>

#include "support/live_object_check.h"
#include "support/text.h"

namespace {

constexpr char kMachine[] = R"({
  "cameras": [
    {"name": "Front", "manufacturer": "Acme Imaging"},
    {"name": "Rear"},
    {"name": "Media Only", "listedIn": ["mediafoundation"]}],
  "devices": [
    {"name": "USB Root Hub", "manufacturer": "Standard USB"},
    {"name": "Mystery Device"}]
})";

constexpr DWORD kAllPresent = DIGCF_PRESENT | DIGCF_ALLCLASSES;

class SetupApiTest : public zul::test::LiveObjectTest {
 protected:
  void SetUp() override {
    char error[256] = {};
    ASSERT_EQ(PlatformLoadMachine(kMachine, "setupapi-test.json", error, sizeof error), S_OK)
        << error;
    LiveObjectTest::SetUp();
  }
  void TearDown() override {
    LiveObjectTest::TearDown();
    PlatformLoadMachine(R"({"cameras": []})", "empty.json", nullptr, 0);
  }

  // The string property, read with the documented two calls.
  static std::u16string property(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD code, DWORD* error) {
    DWORD required = 0, type = 0;
    SetLastError(0);
    if (SetupDiGetDeviceRegistryPropertyW(set, element, code, &type, nullptr, 0, &required)) {
      ADD_FAILURE() << "a size query cannot succeed";
      return u"";
    }
    *error = GetLastError();
    if (*error != ERROR_INSUFFICIENT_BUFFER) return u"";
    std::vector<WCHAR> text(required / sizeof(WCHAR));
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyW(
        set, element, code, &type, reinterpret_cast<BYTE*>(text.data()), required, &required));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(text.back(), 0);
    return std::u16string(text.data());
  }
};

TEST_F(SetupApiTest, ListsFurtherDevicesFirstThenTheDatabasesCamerasThenNoMoreItems) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kAllPresent);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::string> names, makers;
  SP_DEVINFO_DATA element;
  element.cbSize = sizeof element;
  DWORD index = 0;
  for (; SetupDiEnumDeviceInfo(set, index, &element); ++index) {
    DWORD error = 0;
    names.push_back(zul::test::toUtf8(property(set, &element, SPDRP_FRIENDLYNAME, &error)));
    const std::u16string maker = property(set, &element, SPDRP_MFG, &error);
    makers.push_back(error == ERROR_INSUFFICIENT_BUFFER ? zul::test::toUtf8(maker)
                                                        : "error " + std::to_string(error));
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(names, (std::vector<std::string>{"USB Root Hub", "Mystery Device", "Front", "Rear"}));
  EXPECT_EQ(makers, (std::vector<std::string>{"Standard USB", "error 13", "Acme Imaging",
                                              "error 13"}));  // ERROR_INVALID_DATA
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, ShortBufferGivesTheRequiredSizeAndWritesNothing) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kAllPresent);
  SP_DEVINFO_DATA element;
  element.cbSize = sizeof element;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 2, &element));  // Front
  WCHAR text[4] = {u'#', u'#', u'#', u'#'};
  DWORD required = 0;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_FRIENDLYNAME, nullptr,
                                                 reinterpret_cast<BYTE*>(text), sizeof text,
                                                 &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 12u);  // "Front" and its terminator
  EXPECT_EQ(text[0], u'#');
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &element, SPDRP_FRIENDLYNAME, nullptr,
                                                 nullptr, 8, &required));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, HandleAndArgumentErrors) {
  SP_DEVINFO_DATA element;
  element.cbSize = sizeof element;
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kAllPresent | DIGCF_DEVICEINTERFACE),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, kAllPresent);
  element.cbSize = 3;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &element));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  element.cbSize = sizeof element;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &element));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &element));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SetupApiTest, ClassGuidSelectsTheCameras) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_CAMERA, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA element;
  element.cbSize = sizeof element;
  DWORD count = 0;
  while (SetupDiEnumDeviceInfo(set, count, &element)) {
    EXPECT_TRUE(IsEqualGUID(element.ClassGuid, GUID_DEVCLASS_CAMERA));
    ++count;
  }
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

}  // namespace
