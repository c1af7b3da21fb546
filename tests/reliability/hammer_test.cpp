// Eight threads on shared objects while a camera captures: a bound CameraDs's controls and
// look-ups, one attribute store, one webcam wrapper, and each thread's own system-camera checks.
// Run under the thread sanitizer, any data race is a report; afterwards the counts are back.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>

#include "reliability/capture_host.h"
#include "reliability/process_counts.h"

namespace {

using zul::test::gCallback;

class Hammer : public zul::test::CaptureHostTest {};

TEST_F(Hammer, EightThreadsOnSharedObjectsWhileCapturing) {
  const auto duration =
      std::chrono::milliseconds(zul::test::scaled("ZULCAM_HAMMER_MILLISECONDS", 1000));
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const ULONG live = PlatformLiveObjects();
  const int fds = zul::test::ProcessCounts::now().fds;
  {
    gCallback.lockBuffers = true;
    ComPtr<ICameraMf> capture;
    ASSERT_EQ(CreateCameraMfInstance(capture.put()), S_OK);
    ASSERT_EQ(capture->Initialize(64, 48, zul::test::countingCallback), S_OK);
    ASSERT_EQ(capture->StartCapture(u"Cam"), S_OK);

    ComPtr<ICameraDs> controls;
    ASSERT_EQ(CreateCameraDsInstance(controls.put()), S_OK);
    ASSERT_EQ(controls->Initialize(u"Cam"), S_OK);
    ComPtr<IMFAttributes> store;
    ASSERT_EQ(MFCreateAttributes(store.put(), 4), S_OK);
    ComPtr<IWebcamWrapper> wrapper;
    ASSERT_EQ(CreateWebcamWrapperInstance(wrapper.put()), S_OK);
    ASSERT_EQ(wrapper->Initialize(0), S_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    auto check = [&](bool ok) {
      if (!ok) failures.fetch_add(1);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ComPtr<ICameraMf> own;
        CreateCameraMfInstance(own.put());
        for (int i = 0; !stop.load(); ++i) {
          LONG value = 0, flags = 0;
          switch ((t + i) % 6) {
            case 0:
              check(controls->SetBrightness(100 + i % 50) == S_OK);
              check(controls->GetBrightness(&value, &flags) == S_OK && value >= 100 && value < 150);
              break;
            case 1: {
              BOOL found = FALSE;
              WCHAR path[64] = {};
              check(controls->IsSystemCamera(u"Cam", &found, path, 64) == S_OK && found);
              break;
            }
            case 2:
              check(store->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(i)) == S_OK);
              check(store->GetUINT32(MF_MT_SAMPLE_SIZE, reinterpret_cast<UINT32*>(&value)) == S_OK);
              break;
            case 3:
              check(wrapper->SetBrightness(i % 64) == S_OK);
              check(wrapper->QueryPrivacyStatus() == 0);
              break;
            case 4: {
              BOOL found = FALSE;
              check(own->IsSystemCamera(u"Cam", &found) == S_OK && found);
              break;
            }
            case 5: {
              WCHAR maker[64] = {};
              check(controls->GetDeviceManufacturer(u"Cam", maker, 64) == E_FAIL);  // none given
              break;
            }
          }
        }
        own.reset();
        CoUninitialize();
      });
    }
    const int framesBefore = gCallback.frames.load();
    std::this_thread::sleep_for(duration);
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(gCallback.frames.load(), framesBefore) << "frames went on arriving";
    EXPECT_EQ(capture->StopCapture(), S_OK);
    wrapper->Uninitialize();
    controls->Uninitialize();
  }
  EXPECT_EQ(zul::test::settledLiveObjects(live), live);
  EXPECT_EQ(zul::test::ProcessCounts::now().fds, fds);
  CoUninitialize();
}

}  // namespace
