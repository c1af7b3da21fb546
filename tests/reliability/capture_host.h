// A host of the library's Media Foundation camera for the long-running suites: one machine of one
// unpaced camera, the media framework started, and a callback whose behaviour each case sets.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>
#include <zulplatform/platform.h>

namespace zul::test {

inline constexpr char kReliabilityMachine[] = R"({"cameras": [{"name": "Cam",
  "devicePath": "\\\\?\\usb#cam", "paced": false,
  "formats": [{"subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1]}],
  "controls": {
    "brightness": {"min": 0, "max": 255, "step": 1, "default": 128, "value": 130, "flags": 2,
                   "caps": 3}}}]})";

// What the callback does; plain globals, since a SampleCallback has no context.
struct CallbackState {
  std::atomic<int> frames{0};
  std::atomic<int> lateCallbacks{0};  // callbacks that began after StopCapture returned
  std::atomic<bool> stopped{false};   // set by the host once StopCapture has returned
  std::atomic<int> sleepMicroseconds{0};
  std::atomic<bool> lockBuffers{false};  // locks each frame's buffer through IBufferLock
};
inline CallbackState gCallback;

inline HRESULT countingCallback(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
  if (gCallback.stopped.load()) gCallback.lateCallbacks.fetch_add(1);
  if (gCallback.lockBuffers.load() && sample != nullptr) {
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IBufferLock> lock;
    if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.put())) &&
        SUCCEEDED(CreateBufferLockInstance(buffer.get(), lock.put()))) {
      BYTE* row = nullptr;
      LONG stride = 0;
      if (SUCCEEDED(lock->Lock(128, 48, &row, &stride))) lock->Unlock();
    }
  }
  if (const int us = gCallback.sleepMicroseconds.load(); us > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  gCallback.frames.fetch_add(1);
  return status;
}

// Waits up to `bound` for the callback to have seen `n` frames.
inline bool waitForFrames(int n, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (gCallback.frames.load() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

class CaptureHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[512] = {};
    ASSERT_EQ(PlatformLoadMachine(kReliabilityMachine, "reliability.json", error, sizeof error),
              S_OK)
        << error;
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    gCallback.frames = 0;
    gCallback.lateCallbacks = 0;
    gCallback.stopped = false;
    gCallback.sleepMicroseconds = 0;
    gCallback.lockBuffers = false;
  }
  void TearDown() override {
    EXPECT_EQ(MFShutdown(), S_OK);
    PlatformLoadMachine("{}", nullptr, nullptr, 0);
  }
};

}  // namespace zul::test
