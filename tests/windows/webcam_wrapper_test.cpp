// The webcam wrapper as a Windows host drives it: over the Windows sample CamDll.dll, and over
// vendor libraries that lack entries, fail or cannot be loaded. Each variant's CamDll.dll is in
// its own folder under vendors/, put on the loader's path for the test (the test program's own
// folder has none).
#include <string>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include "vendor_folder.h"

namespace {

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x8007139F);
constexpr INT32 kNoPrivacyStatus = 15;

INT_PTR word(void* p) { return reinterpret_cast<INT_PTR>(p); }

class WrapperTest : public ::testing::Test {
 protected:
  void use(const wchar_t* variant) {
    ASSERT_TRUE(SetDllDirectoryW(zul::test::vendorFolder(variant).c_str()));
    ASSERT_EQ(CreateWebcamWrapperInstance(&wrapper_), S_OK);
  }
  void TearDown() override {
    if (wrapper_ != nullptr) {
      wrapper_->Uninitialize();
      EXPECT_EQ(wrapper_->Release(), 0u);
    }
    SetDllDirectoryW(nullptr);
    EXPECT_EQ(GetModuleHandleW(L"CamDll.dll"), nullptr) << "the vendor library stayed loaded";
  }
  IWebcamWrapper* wrapper_ = nullptr;
};

TEST_F(WrapperTest, SampleLibraryRoundTripsEveryControl) {
  use(L"sample");
  // The result is GetCamCap's, the last entry called: every control's bit.
  ASSERT_EQ(wrapper_->Initialize(0), 0x1F);
  EXPECT_TRUE(wrapper_->IsInitialized());
  EXPECT_TRUE(wrapper_->IsPrivacySupported());
  INT32 min = 0, max = 0, step = 0, def = 0, caps = 0;
  EXPECT_EQ(wrapper_->GetContrastRange(word(&min), word(&max), word(&step), word(&def)), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 95);
  EXPECT_EQ(def, 32);
  EXPECT_EQ(
      wrapper_->GetExposureRange(word(&min), word(&max), word(&step), word(&def), word(&caps)),
      S_OK);
  EXPECT_EQ(max, -2);
  EXPECT_EQ(caps, 3);

  struct {
    HRESULT (IWebcamWrapper::*set)(INT_PTR);
    HRESULT (IWebcamWrapper::*get)(INT_PTR);
    INT32 value;
  } const controls[] = {{&IWebcamWrapper::SetContrast, &IWebcamWrapper::GetContrastStatus, 50},
                        {&IWebcamWrapper::SetBrightness, &IWebcamWrapper::GetBrightnessStatus, -20},
                        {&IWebcamWrapper::SetSaturation, &IWebcamWrapper::GetSaturationStatus, 99},
                        {&IWebcamWrapper::SetExposure, &IWebcamWrapper::GetExposureStatus, -9}};
  for (const auto& c : controls) {
    EXPECT_EQ((wrapper_->*c.set)(c.value), S_OK);
    INT32 read = 0;
    EXPECT_EQ((wrapper_->*c.get)(word(&read)), S_OK);
    EXPECT_EQ(read, c.value);
  }
  EXPECT_EQ(wrapper_->SetBrightness(65), E_INVALIDARG);

  EXPECT_EQ(wrapper_->SetPrivacy(1), S_OK);
  INT32 privacy = -1;
  EXPECT_EQ(wrapper_->GetPrivacyStatus(&privacy), S_OK);
  EXPECT_EQ(privacy, 1);
  EXPECT_EQ(wrapper_->QueryPrivacyStatus(), 1);
  // The flags keep their values; with the library released, calls give the missing results.
  wrapper_->Uninitialize();
  EXPECT_EQ(GetModuleHandleW(L"CamDll.dll"), nullptr);
  EXPECT_EQ(wrapper_->SetContrast(1), E_FAIL);
}

TEST_F(WrapperTest, InitializeOnlyLibraryGivesTheMissingEntriesFixedResults) {
  use(L"initialize_only");
  ASSERT_EQ(wrapper_->Initialize(0), S_OK);
  EXPECT_TRUE(wrapper_->IsInitialized());
  EXPECT_FALSE(wrapper_->IsPrivacySupported());
  EXPECT_EQ(wrapper_->SetContrast(1), E_FAIL);
  EXPECT_EQ(wrapper_->RenderWebcam(), E_FAIL);
  EXPECT_EQ(wrapper_->QueryPrivacyStatus(), kNoPrivacyStatus);
}

// Nothing the wrapper could start with: it stays uninitialised and its gated operations say so.
TEST_F(WrapperTest, LibrariesItCannotStartWithLeaveItUninitialised) {
  for (const wchar_t* variant : {L"no_entries", L"failing_initialize", L"unloadable", L"none"}) {
    SCOPED_TRACE(testing::Message()
                 << "variant " << std::string(variant, variant + wcslen(variant)));
    use(variant);
    EXPECT_EQ(wrapper_->Initialize(0), E_FAIL);
    EXPECT_EQ(wrapper_->SetContrast(1), kNotInitialized);
    wrapper_->Uninitialize();
    EXPECT_EQ(wrapper_->Release(), 0u);
    wrapper_ = nullptr;
    EXPECT_EQ(GetModuleHandleW(L"CamDll.dll"), nullptr);
  }
}

}  // namespace
