// Races the library must win: a stop from another thread against deliveries under way, calls
// made from inside the callback, and the vendor library's release against a call into it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com.h>
#include <zulplatform/com_ptr.h>

#include "reliability/capture_host.h"
#include "reliability/process_counts.h"

namespace {

using zul::test::gCallback;

#ifdef ZUL_RELIABILITY_SANITIZED
constexpr long kScale = 1;
#else
constexpr long kScale = 4;
#endif

// ---- StopCapture from another thread against deliveries

struct StopRace {
  const char* name;
  int callbackMicroseconds;
  long runs;  // in CI; ZULCAM_RACE_RUNS sets every case's count
};
void PrintTo(const StopRace& r, std::ostream* os) { *os << r.name; }

class StopAgainstDelivery : public zul::test::CaptureHostTest,
                            public ::testing::WithParamInterface<StopRace> {};

TEST_P(StopAgainstDelivery, NoCallbackBeginsAfterStopCaptureReturned) {
  const long runs = zul::test::scaled("ZULCAM_RACE_RUNS", GetParam().runs * kScale);
  gCallback.sleepMicroseconds = GetParam().callbackMicroseconds;
  ComPtr<ICameraMf> camera;
  ASSERT_EQ(CreateCameraMfInstance(camera.put()), S_OK);
  ASSERT_EQ(camera->Initialize(64, 48, zul::test::countingCallback), S_OK);
  std::mt19937 random(14);
  std::uniform_int_distribution<int> delay(0, 2 * GetParam().callbackMicroseconds + 200);

  for (long run = 0; run < runs; ++run) {
    gCallback.stopped = false;
    gCallback.frames = 0;
    ASSERT_EQ(camera->StartCapture(u"Cam"), S_OK);
    const int wait = delay(random);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      EXPECT_EQ(camera->StopCapture(), S_OK);
      gCallback.stopped = true;
    });
    stopper.join();
    // A delivery that was queued before the stop must not reach the host now.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(gCallback.lateCallbacks.load(), 0) << "callbacks that began after StopCapture";
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopAgainstDelivery,
                         ::testing::Values(StopRace{"Immediate", 0, 500},
                                           StopRace{"OneMillisecond", 1000, 100},
                                           StopRace{"TenMilliseconds", 10000, 25}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Calls from inside the callback, under a watchdog

// What the callback does once, from inside the delivery.
struct Reentry {
  const char* name;
  std::function<void()> inside;
};
void PrintTo(const Reentry& r, std::ostream* os) { *os << r.name; }

struct ReentryState {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> inside;
  bool done = false;
  ICameraMf* camera = nullptr;  // the capturing object; the callback may release it
  ICameraDs* controls = nullptr;
} gReentry;

HRESULT reentrantCallback(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) {
  std::function<void()> inside;
  {
    std::lock_guard lock(gReentry.mutex);
    inside.swap(gReentry.inside);
  }
  if (inside) {
    inside();
    std::lock_guard lock(gReentry.mutex);
    gReentry.done = true;
    gReentry.changed.notify_all();
  }
  return status;
}

const Reentry kReentries[] = {
    {"StopCapture", [] { EXPECT_EQ(gReentry.camera->StopCapture(), S_OK); }},
    {"ControlSet",
     [] {
       // The delivery thread has not initialised COM; the control object was bound elsewhere.
       EXPECT_EQ(gReentry.controls->SetBrightness(140), S_OK);
     }},
    {"LastRelease",
     [] {
       ICameraMf* camera = gReentry.camera;
       gReentry.camera = nullptr;
       EXPECT_EQ(camera->Release(), 0u);
     }},
};

class FromInsideTheCallback : public zul::test::CaptureHostTest,
                              public ::testing::WithParamInterface<Reentry> {};

TEST_P(FromInsideTheCallback, ReturnsWithinTheWatchdog) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  const ULONG live = PlatformLiveObjects();
  ComPtr<ICameraDs> controls;
  ASSERT_EQ(CreateCameraDsInstance(controls.put()), S_OK);
  ASSERT_EQ(controls->Initialize(u"Cam"), S_OK);
  ICameraMf* camera = nullptr;
  ASSERT_EQ(CreateCameraMfInstance(&camera), S_OK);
  ASSERT_EQ(camera->Initialize(64, 48, reentrantCallback), S_OK);
  {
    std::lock_guard lock(gReentry.mutex);
    gReentry.done = false;
    gReentry.camera = camera;
    gReentry.controls = controls.get();
    gReentry.inside = GetParam().inside;
  }

  ASSERT_EQ(camera->StartCapture(u"Cam"), S_OK);
  {
    std::unique_lock lock(gReentry.mutex);
    if (!gReentry.changed.wait_for(lock, std::chrono::seconds(1), [] { return gReentry.done; })) {
      // A deadlock would hang the run: say which call and end the process.
      std::fprintf(stderr, "%s from inside the callback did not return within 1 s\n",
                   GetParam().name);
      std::abort();
    }
  }
  if (gReentry.camera != nullptr) {
    EXPECT_EQ(camera->StopCapture(), S_OK);
    camera->Release();
  }
  controls->Uninitialize();
  controls.reset();
  EXPECT_EQ(zul::test::settledLiveObjects(live), live);
  CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Calls, FromInsideTheCallback, ::testing::ValuesIn(kReentries),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- The vendor library's release against a call into it

TEST(VendorUnload, ACallEitherCompletesOrFindsNoLibrary) {
  const long runs = zul::test::scaled("ZULCAM_UNLOAD_RUNS", 250 * kScale);
  const ULONG live = PlatformLiveObjects();
  for (long run = 0; run < runs; ++run) {
    ComPtr<IWebcamWrapper> wrapper;
    ASSERT_EQ(CreateWebcamWrapperInstance(wrapper.put()), S_OK);
    ASSERT_EQ(wrapper->Initialize(0), S_OK);
    std::atomic<bool> go{false};
    std::atomic<int> calls{0};
    std::thread caller([&] {
      while (!go.load()) std::this_thread::yield();
      // Until the release is seen: the entry's own result (0) or the missing-entry result.
      for (;;) {
        const HRESULT hr = wrapper->SetBrightness(20);
        calls.fetch_add(1);
        if (hr == E_FAIL) break;
        ASSERT_EQ(hr, S_OK);
      }
    });
    go = true;
    while (calls.load() < (run % 4)) std::this_thread::yield();  // vary where the release lands
    wrapper->Uninitialize();
    caller.join();
  }
  EXPECT_EQ(zul::test::settledLiveObjects(live), live);
}

}  // namespace
