// What the camera objects answer on a machine without cameras (Wine has none), through Windows'
// own DirectShow, SetupAPI and Media Foundation.
#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

namespace {

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8007139F);
constexpr const wchar_t* kName = L"Integrated Camera";

class NoCameraTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// The video input category is empty: binding and the path look-up fail, the probe says so with
// E_OUTOFMEMORY, and the operations that need a bound camera are refused.
TEST_F(NoCameraTest, CameraDsFindsNothingToBind) {
  ICameraDs* camera = nullptr;
  ASSERT_EQ(CreateCameraDsInstance(&camera), S_OK);
  EXPECT_EQ(camera->Initialize(kName), E_FAIL);
  BOOL found = 7;
  WCHAR path[64] = L"untouched";
  EXPECT_EQ(camera->IsSystemCamera(kName, &found, path, 64), E_FAIL);
  EXPECT_EQ(found, 7);
  EXPECT_STREQ(path, L"untouched");
  WCHAR manufacturer[64] = L"untouched";
  EXPECT_EQ(camera->GetDeviceManufacturer(kName, manufacturer, 64), E_FAIL);
  EXPECT_STREQ(manufacturer, L"untouched");
  EXPECT_EQ(camera->ProbeCaptureFormats(kName), E_OUTOFMEMORY);
  LONG value = 0, flags = 0;
  EXPECT_EQ(camera->GetPrivacy(&value, &flags), kNotInitialized);
  EXPECT_EQ(camera->SetFlash(1), kNotInitialized);
  EXPECT_EQ(camera->LaunchPropertiesFrame(), kNotInitialized);
  EXPECT_EQ(camera->Initialize(nullptr), E_POINTER);
  EXPECT_EQ(camera->Uninitialize(), S_OK);
  EXPECT_EQ(camera->Release(), 0u);
}

TEST_F(NoCameraTest, CameraMfFindsNoDeviceOfTheName) {
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  ICameraMf* camera = nullptr;
  ASSERT_EQ(CreateCameraMfInstance(&camera), S_OK);
  EXPECT_EQ(camera->StartCapture(kName), kNotInitialized);
  ASSERT_EQ(camera->Initialize(640, 480, nullptr), S_OK);
  EXPECT_EQ(camera->StartCapture(kName), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
  EXPECT_EQ(camera->StartCapture(nullptr), E_POINTER);
  BOOL found = TRUE;
  EXPECT_EQ(camera->IsSystemCamera(kName, &found), S_OK);
  EXPECT_EQ(found, FALSE);
  EXPECT_EQ(camera->StopCapture(), S_OK);
  EXPECT_EQ(camera->Release(), 0u);
  EXPECT_EQ(MFShutdown(), S_OK);
}

// The dump starts and shuts down the media framework by itself and writes nothing without the
// built-in camera.
TEST_F(NoCameraTest, DumpRunsWithoutTheBuiltInCamera) {
  ICameraMf* camera = nullptr;
  ASSERT_EQ(CreateCameraMfInstance(&camera), S_OK);
  EXPECT_EQ(camera->MfDumpCameraInfo(0), S_OK);
  EXPECT_EQ(camera->Release(), 0u);
}

}  // namespace
