// CMFCameraSource's delivery rules, driven directly: a completion is handed to the host's
// function unchanged (a stream tick's null sample too), and a completion of a reader that has
// been released never is.
#include "camera_mf/camera_source.h"

#include <atomic>

#include <gtest/gtest.h>

#include <zulplatform/com_ptr.h>

#include "camera_mf/capture_devices.h"
#include "support/capture_fixture.h"

namespace {

struct Seen {
  HRESULT status = S_OK;
  DWORD stream = 0, flags = 0;
  LONGLONG time = 0;
  IMFSample* sample = reinterpret_cast<IMFSample*>(1);
};
std::atomic<int> gCalls{0};
Seen gLast;

HRESULT record(HRESULT status, DWORD stream, DWORD flags, LONGLONG time, IMFSample* sample) {
  gLast = {status, stream, flags, time, sample};
  gCalls.fetch_add(1);
  return E_FAIL;  // ends the device's own reading after its first frame
}

class CameraSourceTest : public zul::test::CaptureTest {};

TEST_F(CameraSourceTest, HandsCompletionsOnUnchangedAndDropsThoseOfAReleasedReader) {
  zul::test::loadMachine(zul::test::machineJson(
      zul::test::cameraJson("Cam", R"({"subtype": "YUY2", "width": 64, "height": 48})")));
  auto* source = new zul::CMFCameraSource();
  source->AddRef();
  EXPECT_EQ(source->SetDevice(nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  source->configure(64, 48, record);
  {
    zul::CaptureDeviceList devices;
    UINT32 index = zul::CaptureDeviceList::kNone;
    ASSERT_EQ(devices.enumerate(), S_OK);
    ASSERT_EQ(devices.find(u"cam", &index), S_OK);
    ASSERT_EQ(index, 0u);
    ASSERT_EQ(source->SetDevice(devices.device(0)), S_OK);
  }
  ASSERT_TRUE(zul::test::waitFor([] { return gCalls.load() == 1; }));

  EXPECT_EQ(source->OnReadSample(S_OK, 0, MF_SOURCE_READERF_STREAMTICK, 1234, nullptr), E_FAIL);
  EXPECT_EQ(gCalls.load(), 2);
  EXPECT_EQ(gLast.status, S_OK);
  EXPECT_EQ(gLast.flags, MF_SOURCE_READERF_STREAMTICK);
  EXPECT_EQ(gLast.time, 1234);
  EXPECT_EQ(gLast.sample, nullptr);

  source->releaseReader();
  EXPECT_EQ(source->OnReadSample(E_ABORT, 0, 0, 5, nullptr), E_ABORT);
  EXPECT_EQ(gCalls.load(), 2);
  EXPECT_EQ(source->OnFlush(0), S_OK);
  EXPECT_EQ(source->OnEvent(0, nullptr), S_OK);

  // The delivery thread that delivered the first frame may still be dropping its reference to
  // the callback; wait until the test's own reference is the only one.
  ASSERT_TRUE(zul::test::waitFor([source] {
    source->AddRef();
    return source->Release() == 1;
  }));

  void* callback = nullptr;
  EXPECT_EQ(source->QueryInterface(IID_IMFSourceReaderCallback, &callback), S_OK);
  EXPECT_EQ(callback, static_cast<IMFSourceReaderCallback*>(source));
  source->Release();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(source->QueryInterface(IID_IMFSourceReader, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(source->Release(), 0u);
}

}  // namespace
