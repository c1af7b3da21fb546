// How frames reach a host's callback under load, through CameraMf as a host drives it: stalled
// cameras and callbacks that block beside a healthy camera, StopCapture while long callbacks run,
// a read request that fails, MFShutdown while capturing, and the threads the platform leaves
// behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "support/blocking_callback.h"
#include "support/capture_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zul::test::CallbackBlock;
using zul::test::cameraJson;
using zul::test::EventCount;
using zul::test::loadMachine;
using zul::test::machineJson;
using zul::test::processThreads;
using zul::test::processThreadsSettledTo;

constexpr char kFormat[] = R"({"subtype": "YUY2", "width": 64, "height": 48})";
// Frame 0 at once, frame 1 an hour later: a camera that stalls after its first frame.
constexpr char kStalledFormat[] =
    R"({"subtype": "YUY2", "width": 64, "height": 48, "fps": [1, 3600]})";
constexpr char kPacedFormat[] = R"({"subtype": "YUY2", "width": 64, "height": 48, "fps": [30, 1]})";

// What one callback function saw. The callbacks are plain functions, so each role has its own
// function and record.
struct Record {
  std::mutex mutex;
  std::vector<Clock::time_point> frames;  // successful calls
  std::vector<HRESULT> errors;            // failed calls
  std::vector<DWORD> errorFlags;
  int errorSamples = 0;           // failed calls that carried a sample
  std::atomic<int> afterStop{0};  // calls that began once the host's StopCapture had returned
  std::atomic<bool> stopped{false};
  std::atomic<int> callbackMicroseconds{0};
  EventCount calls;

  void reset() {
    std::lock_guard lock(mutex);
    frames.clear();
    errors.clear();
    errorFlags.clear();
    errorSamples = 0;
    afterStop = 0;
    stopped = false;
    callbackMicroseconds = 0;
    calls.reset();
  }
  HRESULT seen(HRESULT status, DWORD flags, IMFSample* sample) {
    if (stopped.load()) afterStop.fetch_add(1);
    {
      std::lock_guard lock(mutex);
      if (SUCCEEDED(status)) {
        frames.push_back(Clock::now());
      } else {
        errors.push_back(status);
        errorFlags.push_back(flags);
        errorSamples += sample != nullptr ? 1 : 0;
      }
    }
    if (const int us = callbackMicroseconds.load(); us > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(us));  // the host's own work
    calls.add();
    return status;
  }
};

Record gHealthy, gOthers;
HRESULT healthyCallback(HRESULT status, DWORD, DWORD flags, LONGLONG, IMFSample* sample) {
  return gHealthy.seen(status, flags, sample);
}
HRESULT otherCallback(HRESULT status, DWORD, DWORD flags, LONGLONG, IMFSample* sample) {
  return gOthers.seen(status, flags, sample);
}

class FrameDeliveryTest : public zul::test::CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    gHealthy.reset();
    gOthers.reset();
  }

  static ComPtr<ICameraMf> camera(SampleCallback callback) {
    ComPtr<ICameraMf> created;
    EXPECT_EQ(CreateCameraMfInstance(created.put()), S_OK);
    if (created) {
      EXPECT_EQ(created->Initialize(64, 48, callback), S_OK);
    }
    return created;
  }
};

TEST_F(FrameDeliveryTest, SixteenStalledCamerasDoNotDelayAPacedOne) {
  std::string cameras = cameraJson("Healthy", kPacedFormat, "#C08040", true);
  for (int i = 0; i < 16; ++i)
    cameras +=
        "," + cameraJson(std::string("Stalled ") + char('A' + i), kStalledFormat, "#000000", true);
  loadMachine(machineJson(cameras));

  std::vector<ComPtr<ICameraMf>> stalled;
  for (int i = 0; i < 16; ++i) {
    stalled.push_back(camera(otherCallback));
    const std::u16string name = u"Stalled " + std::u16string(1, char16_t(u'A' + i));
    ASSERT_EQ(stalled.back()->StartCapture(name.c_str()), S_OK);
  }
  ASSERT_TRUE(gOthers.calls.waitFor(16)) << "every stalled camera gave its first frame";

  auto healthy = camera(healthyCallback);
  ASSERT_EQ(healthy->StartCapture(u"Healthy"), S_OK);
  ASSERT_TRUE(gHealthy.calls.waitFor(16, 3s));
  ASSERT_EQ(healthy->StopCapture(), S_OK);
  for (auto& c : stalled) ASSERT_EQ(c->StopCapture(), S_OK);

  std::lock_guard lock(gHealthy.mutex);
  EXPECT_TRUE(gHealthy.errors.empty());
  EXPECT_EQ(gOthers.calls.count(), 16) << "the stalled cameras gave nothing after frame 0";
  // 30 frames a second: no frame later than three periods after the one before (a camera held up
  // by the stalled ones gets none at all; its latency figures are the benchmark's).
  for (size_t i = 1; i < gHealthy.frames.size(); ++i)
    EXPECT_LT(gHealthy.frames[i] - gHealthy.frames[i - 1], 100ms) << "frame " << i;
}

// Callbacks that block for a second (a host writing to a slow disk, or waiting on a lock) on some
// cameras: a healthy 30 fps camera beside them still gets every frame on time, since each camera's
// frames are delivered on its own thread.
class BlockingCallbackTest : public FrameDeliveryTest, public testing::WithParamInterface<int> {};

TEST_P(BlockingCallbackTest, AHealthyCameraGetsEveryFrameOnTime) {
  const int blocking = GetParam();
  std::string cameras = cameraJson("Healthy", kPacedFormat, "#C08040", true);
  for (int i = 0; i < blocking; ++i)
    cameras += "," + cameraJson("Blocking " + std::to_string(i), kPacedFormat, "#000000", true);
  loadMachine(machineJson(cameras));
  CallbackBlock& block = CallbackBlock::instance();
  block.setBlocking(true);
  std::vector<ComPtr<ICameraMf>> blockers;
  for (int i = 0; i < blocking; ++i) {
    blockers.push_back(camera(CallbackBlock::callback));
    const std::string name = "Blocking " + std::to_string(i);
    ASSERT_EQ(blockers.back()->StartCapture(std::u16string(name.begin(), name.end()).c_str()),
              S_OK);
  }
  const auto started = Clock::now();
  while (block.blockedNow() < blocking && Clock::now() - started < 5s)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(block.blockedNow(), blocking) << "every blocking camera's callback is blocked";

  auto healthy = camera(healthyCallback);
  const auto healthyStarted = Clock::now();
  ASSERT_EQ(healthy->StartCapture(u"Healthy"), S_OK);
  const bool gotThem = gHealthy.calls.waitFor(25, 3s);
  const auto took = Clock::now() - healthyStarted;
  block.setBlocking(false);
  ASSERT_EQ(healthy->StopCapture(), S_OK);
  for (auto& c : blockers) ASSERT_EQ(c->StopCapture(), S_OK);

  ASSERT_TRUE(gotThem);
  // 25 frames are due within 0.8 s: on time, not once the blocked callbacks return.
  EXPECT_LT(took, 1500ms);
  std::lock_guard lock(gHealthy.mutex);
  EXPECT_TRUE(gHealthy.errors.empty());
  for (size_t i = 1; i < gHealthy.frames.size(); ++i)
    EXPECT_LT(gHealthy.frames[i] - gHealthy.frames[i - 1], 100ms) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Cameras, BlockingCallbackTest, testing::Values(1, 16));

// StopCapture with callbacks running back to back on an unpaced camera: it waits for the callback
// that is running and not for the deliveries after it, and no callback begins after it returned.
// A stop that lets deliveries retake the source lock first waits whole callbacks longer (hundreds
// of milliseconds at p99); the bound here catches that with room for a loaded machine, and the
// benchmark measures the stop itself.
struct StopCase {
  const char* name;
  int callbackMicroseconds;
  int stops;
};
class StopFairnessTest : public FrameDeliveryTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopFairnessTest, StopCaptureWaitsForOneCallbackAtMost) {
  loadMachine(machineJson(cameraJson("Cam", kFormat)));
  auto host = camera(healthyCallback);
  gHealthy.callbackMicroseconds = GetParam().callbackMicroseconds;
  std::vector<Clock::duration> stops;
  for (int i = 0; i < GetParam().stops; ++i) {
    gHealthy.stopped = false;
    const int seen = gHealthy.calls.count();
    ASSERT_EQ(host->StartCapture(u"Cam"), S_OK);
    ASSERT_TRUE(gHealthy.calls.waitFor(seen + 1));
    const auto before = Clock::now();
    ASSERT_EQ(host->StopCapture(), S_OK);
    stops.push_back(Clock::now() - before);
    gHealthy.stopped = true;
  }
  std::sort(stops.begin(), stops.end());
  const auto p99 = stops[stops.size() * 99 / 100];
  EXPECT_LE(p99, std::chrono::microseconds(GetParam().callbackMicroseconds) + 25ms)
      << "p99 " << std::chrono::duration<double, std::milli>(p99).count() << " ms, max "
      << std::chrono::duration<double, std::milli>(stops.back()).count() << " ms";
  EXPECT_EQ(gHealthy.afterStop.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopFairnessTest,
                         testing::Values(StopCase{"OneMillisecond", 1000, 1000},
                                         StopCase{"FortyMilliseconds", 40000, 100}),
                         zul::test::CaseName());

TEST_F(FrameDeliveryTest, StopCaptureFromInsideTheCallbackEndsTheFrames) {
  loadMachine(machineJson(cameraJson("Cam", kFormat)));
  static ComPtr<ICameraMf> host;
  static std::atomic<int> frames{0};
  frames = 0;
  host = camera([](HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) -> HRESULT {
    if (frames.fetch_add(1) == 2) {
      EXPECT_EQ(host->StopCapture(), S_OK);
    }
    gHealthy.calls.add();
    return status;
  });
  ASSERT_EQ(host->StartCapture(u"Cam"), S_OK);
  ASSERT_TRUE(gHealthy.calls.waitFor(3));
  std::this_thread::sleep_for(20ms);  // nothing to wait for: no frame may come
  EXPECT_EQ(frames.load(), 3);
  host.reset();
}

// The read request after a frame fails once: reading ends, and the host hears of it in one last
// call with that failure, the error flag and no sample.
TEST_F(FrameDeliveryTest, AFailedRequestForTheNextFrameIsToldOnce) {
  loadMachine(machineJson(
      cameraJson("Cam", kFormat),
      R"({"call": "IMFSourceReader::ReadSample", "hr": "0x8007001F", "after": 3, "times": 1})"));
  auto host = camera(healthyCallback);
  ASSERT_EQ(host->StartCapture(u"Cam"), S_OK);  // the first request; two more succeed
  ASSERT_TRUE(gHealthy.calls.waitFor(4));
  std::this_thread::sleep_for(20ms);  // nothing to wait for: no call may follow
  ASSERT_EQ(host->StopCapture(), S_OK);
  std::lock_guard lock(gHealthy.mutex);
  EXPECT_EQ(gHealthy.frames.size(), 3u);
  ASSERT_EQ(gHealthy.errors.size(), 1u);
  EXPECT_EQ(gHealthy.errors[0], HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
  EXPECT_EQ(gHealthy.errorFlags[0], MF_SOURCE_READERF_ERROR);
  EXPECT_EQ(gHealthy.errorSamples, 0);
}

// The last MFShutdown with captures running: each capture's callback gets one MF_E_SHUTDOWN call
// with the error flag and no sample, nothing after it returned, it returns without waiting for
// its drain's bound (5 s), and no thread of the platform is left.
struct ShutdownCase {
  const char* name;
  const char* format;
  bool paced;
};
class ShutdownWhileCapturingTest : public FrameDeliveryTest,
                                   public testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownWhileCapturingTest, EndsEveryCaptureWithOneLastCall) {
  loadMachine(machineJson(cameraJson("A", GetParam().format, "#000000", GetParam().paced) + "," +
                          cameraJson("B", GetParam().format, "#FFFFFF", GetParam().paced)));
  const size_t threadsBefore = processThreads();
  auto a = camera(healthyCallback), b = camera(otherCallback);
  ASSERT_EQ(a->StartCapture(u"A"), S_OK);
  ASSERT_EQ(b->StartCapture(u"B"), S_OK);
  ASSERT_TRUE(gHealthy.calls.waitFor(1));
  ASSERT_TRUE(gOthers.calls.waitFor(1));
  EXPECT_GT(processThreads(), threadsBefore);

  const auto before = Clock::now();
  ASSERT_EQ(MFShutdown(), S_OK);
  const auto took = Clock::now() - before;
  gHealthy.stopped = true;
  gOthers.stopped = true;
  EXPECT_LT(took, 1s);
  EXPECT_LE(processThreadsSettledTo(threadsBefore), threadsBefore)
      << "the platform's threads were joined";
  std::this_thread::sleep_for(20ms);  // nothing to wait for: no call may follow
  for (Record* record : {&gHealthy, &gOthers}) {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->afterStop.load(), 0);
    ASSERT_EQ(record->errors.size(), 1u);
    EXPECT_EQ(record->errors[0], MF_E_SHUTDOWN);
    EXPECT_EQ(record->errorFlags[0], MF_SOURCE_READERF_ERROR);
    EXPECT_EQ(record->errorSamples, 0);
  }
  EXPECT_EQ(a->StopCapture(), S_OK);
  EXPECT_EQ(b->StopCapture(), S_OK);
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);  // the fixture's own shutdown follows
}

INSTANTIATE_TEST_SUITE_P(Cameras, ShutdownWhileCapturingTest,
                         testing::Values(ShutdownCase{"Stalled", kStalledFormat, true},
                                         ShutdownCase{"Unpaced", kFormat, false}),
                         zul::test::CaseName());

TEST_F(FrameDeliveryTest, AnUnpacedCameraUsesAtMostThreeThreads) {
  loadMachine(machineJson(cameraJson("Cam", kFormat)));
  const size_t threadsBefore = processThreads();
  auto host = camera(healthyCallback);
  ASSERT_EQ(host->StartCapture(u"Cam"), S_OK);
  size_t most = 0;
  for (int seen = 1; seen <= 200; ++seen) {
    ASSERT_TRUE(gHealthy.calls.waitFor(seen));
    most = std::max(most, processThreads() - threadsBefore);
  }
  ASSERT_EQ(host->StopCapture(), S_OK);
  EXPECT_LE(most, 3u);
}

}  // namespace
