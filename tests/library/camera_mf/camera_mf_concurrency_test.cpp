// CameraMf while frames flow on the media framework's threads: repeated start and stop, the last
// Release from another thread, StopCapture racing a delivery. After StopCapture has returned no
// frame reaches the callback; nothing leaks or deadlocks.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "support/capture_fixture.h"

namespace {

using zul::test::cameraJson;
using zul::test::loadMachine;
using zul::test::machineJson;
using zul::test::waitFor;

// Frames seen, and frames seen while the host considered the capture stopped.
std::atomic<int> gFrames{0};
std::atomic<int> gFramesWhileStopped{0};
std::atomic<bool> gStopped{true};
std::atomic<int> gDelayMicroseconds{0};

HRESULT countFrame(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) {
  if (gStopped.load()) gFramesWhileStopped.fetch_add(1);
  gFrames.fetch_add(1);
  if (const int delay = gDelayMicroseconds.load(); delay > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
  return status;
}

class CameraMfConcurrencyTest : public zul::test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    gFrames = 0;
    gFramesWhileStopped = 0;
    gStopped = true;
    gDelayMicroseconds = 0;
    loadMachine(
        machineJson(cameraJson("Cam", R"({"subtype": "YUY2", "width": 64, "height": 48})") + "," +
                    cameraJson("Converted", R"({"subtype": "NV12", "width": 64, "height": 48})")));
  }

  // Starts on `name` and waits for a frame.
  void start(ICameraMf* camera, const WCHAR* name) {
    gStopped = false;
    ASSERT_EQ(camera->StartCapture(name), S_OK);
    const int seen = gFrames.load();
    ASSERT_TRUE(waitFor([&] { return gFrames.load() > seen; }));
  }
  void stop(ICameraMf* camera) {
    ASSERT_EQ(camera->StopCapture(), S_OK);
    gStopped = true;
  }
};

TEST_F(CameraMfConcurrencyTest, RepeatedStartAndStopWhileFramesFlow) {
  ComPtr<ICameraMf> camera;
  ASSERT_EQ(CreateCameraMfInstance(camera.put()), S_OK);
  ASSERT_EQ(camera->Initialize(64, 48, countFrame), S_OK);
  for (int i = 0; i < 40; ++i) {
    start(camera.get(), i % 2 == 0 ? u"Cam" : u"Converted");
    stop(camera.get());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gFramesWhileStopped.load(), 0);
}

// Restarting without a stop in between replaces the running capture.
TEST_F(CameraMfConcurrencyTest, StartCaptureWhileCapturingReplacesTheCapture) {
  ComPtr<ICameraMf> camera;
  ASSERT_EQ(CreateCameraMfInstance(camera.put()), S_OK);
  ASSERT_EQ(camera->Initialize(64, 48, countFrame), S_OK);
  for (int i = 0; i < 20; ++i) start(camera.get(), u"Cam");
  stop(camera.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gFramesWhileStopped.load(), 0);
}

// A slow callback widens the window in which StopCapture meets a delivery in progress.
TEST_F(CameraMfConcurrencyTest, StopCaptureRacingADeliveryLetsNoFrameThroughAfterItReturns) {
  gDelayMicroseconds = 200;
  ComPtr<ICameraMf> camera;
  ASSERT_EQ(CreateCameraMfInstance(camera.put()), S_OK);
  ASSERT_EQ(camera->Initialize(64, 48, countFrame), S_OK);
  for (int i = 0; i < 30; ++i) {
    start(camera.get(), u"Cam");
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 5)));
    stop(camera.get());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gFramesWhileStopped.load(), 0);
}

TEST_F(CameraMfConcurrencyTest, TheLastReleaseFromAnotherThreadWhileFramesFlow) {
  for (int i = 0; i < 10; ++i) {
    ICameraMf* camera = nullptr;
    ASSERT_EQ(CreateCameraMfInstance(&camera), S_OK);
    ASSERT_EQ(camera->Initialize(64, 48, countFrame), S_OK);
    start(camera, i % 2 == 0 ? u"Cam" : u"Converted");
    std::thread releaser([camera] { EXPECT_EQ(camera->Release(), 0u); });
    releaser.join();
    gStopped = true;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(gFramesWhileStopped.load(), 0);
}

// A StartCapture made inside the callback races the host's own StartCapture and StopCapture.
std::atomic<ICameraMf*> gRestartFrom{nullptr};
HRESULT restartFromInside(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) {
  if (ICameraMf* camera = gRestartFrom.exchange(nullptr)) camera->StartCapture(u"Cam");
  return status;
}

TEST_F(CameraMfConcurrencyTest, StartCaptureInsideTheCallbackRacesTheHostsStartCapture) {
  ComPtr<ICameraMf> camera;
  ASSERT_EQ(CreateCameraMfInstance(camera.put()), S_OK);
  ASSERT_EQ(camera->Initialize(64, 48, restartFromInside), S_OK);
  for (int i = 0; i < 20; ++i) {
    gRestartFrom = camera.get();
    ASSERT_EQ(camera->StartCapture(u"Converted"), S_OK);
    ASSERT_TRUE(waitFor([&] { return gRestartFrom.load() == nullptr; }));
    EXPECT_EQ(camera->StartCapture(u"Cam"), S_OK);
  }
  EXPECT_EQ(camera->StopCapture(), S_OK);
}

}  // namespace
