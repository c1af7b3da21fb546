// Start, at least three frames, stop, many times over: the platform's live objects and the
// process's descriptors, mappings and threads must stay where the first cycles left them.
#include <gtest/gtest.h>

#include "reliability/capture_host.h"
#include "reliability/process_counts.h"

namespace {

using zul::test::gCallback;
using zul::test::ProcessCounts;

#ifdef ZUL_RELIABILITY_SANITIZED
constexpr long kCycles = 200;
#else
constexpr long kCycles = 1000;
#endif

class Soak : public zul::test::CaptureHostTest {};

TEST_F(Soak, StartThreeFramesStopCyclesLeaveNothingBehind) {
  const long cycles = zul::test::scaled("ZULCAM_SOAK_CYCLES", kCycles);
  gCallback.lockBuffers = true;
  ComPtr<ICameraMf> camera;
  ASSERT_EQ(CreateCameraMfInstance(camera.put()), S_OK);
  ASSERT_EQ(camera->Initialize(64, 48, zul::test::countingCallback), S_OK);
  const ULONG live = PlatformLiveObjects();  // what a stopped camera holds

  // The first cycles start what lives on by design: the loader's and the allocator's mappings.
  constexpr int kWarmUp = 20;
  ProcessCounts baseline;
  for (long cycle = 0; cycle < cycles + kWarmUp; ++cycle) {
    if (cycle == kWarmUp) baseline = ProcessCounts::settled();
    gCallback.frames = 0;
    ASSERT_EQ(camera->StartCapture(u"Cam"), S_OK) << "cycle " << cycle;
    ASSERT_TRUE(zul::test::waitForFrames(3)) << "cycle " << cycle;
    ASSERT_EQ(camera->StopCapture(), S_OK) << "cycle " << cycle;
  }
  zul::test::settledLiveObjects(live);
  const ProcessCounts after = ProcessCounts::settled();
  EXPECT_EQ(after.liveObjects, live) << "after " << cycles << " cycles: " << after;
  EXPECT_EQ(after.fds, baseline.fds) << after;
  EXPECT_EQ(after.mappings, baseline.mappings) << after;
  // A capture's delivery thread, and the one that unmaps its buffers, end after its stop.
  EXPECT_LE(after.threads, baseline.threads) << after;
}

}  // namespace
