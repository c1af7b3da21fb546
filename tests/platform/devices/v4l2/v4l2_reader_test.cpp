// Asynchronous source readers over V4L2 cameras of the fake: each reader's delivery thread polls
// its node and wake-up (through the seam) until a frame or the stall deadline, so a camera with
// no frame holds up no other camera, a flush is not held up by the device, and
// each end of streaming ends its reading with one error completion.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

#include "support/capture_fixture.h"
#include "support/reader_callback.h"
#include "v4l2_fixture.h"

namespace zul::test {
namespace {

using namespace std::chrono_literals;

// Records completions and flushes, and lets the test wait for a count of them.
class Recorder final : public zul::test::ReaderCallbackBase {
 public:
  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD flags, LONGLONG,
                                         IMFSample* sample) override {
    {
      std::lock_guard lock(mutex_);
      statuses.push_back(status);
      flagsSeen.push_back(flags);
      samples += sample != nullptr ? 1 : 0;
    }
    changed_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override {
    {
      std::lock_guard lock(mutex_);
      ++flushes;
    }
    changed_.notify_all();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  bool waitFor(size_t completions, int flushCount = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, 5s, [&] { return statuses.size() >= completions && flushes >= flushCount; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HRESULT> statuses;
  std::vector<DWORD> flagsSeen;
  int samples = 0;
  int flushes = 0;
};

class V4l2ReaderTest : public V4l2Test {
 protected:
  void SetUp() override {
    V4l2Test::SetUp();
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    fake_->addNode(laptopNode("video0"));
    fake_->addNode(laptopNode("video1"));
    platform::MachineContents contents;
    contents.cameras = enumerate();
    ASSERT_EQ(contents.cameras.size(), 2u);
    platform::DeviceModel::instance().replace(std::move(contents));
  }
  void TearDown() override {
    readers_.clear();
    EXPECT_EQ(MFShutdown(), S_OK);
    platform::DeviceModel::instance().resetForTesting();
    V4l2Test::TearDown();
  }

  // An asynchronous reader on camera `index`, at its YUY2 640x480 type.
  IMFSourceReader* reader(UINT32 index, Recorder* callback) {
    ComPtr<IMFSourceReader> created = createReader(index, callback);
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{640} << 32) | 480);
    EXPECT_EQ(
        created->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get()),
        S_OK);
    readers_.push_back(created);
    return created.get();
  }

  // A reader on camera `index` as created, synchronous without a callback.
  static ComPtr<IMFSourceReader> createReader(UINT32 index, Recorder* callback) {
    ComPtr<IMFMediaSource> source = zul::test::activateCamera(index);
    ComPtr<IMFAttributes> readerAttributes;
    MFCreateAttributes(readerAttributes.put(), 1);
    if (callback != nullptr)
      readerAttributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback);
    ComPtr<IMFSourceReader> created;
    EXPECT_EQ(
        MFCreateSourceReaderFromMediaSource(source.get(), readerAttributes.get(), created.put()),
        S_OK);
    return created;
  }

  static HRESULT read(IMFSourceReader* r) {
    return r->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                         nullptr);
  }

  // Declared before the readers: they outlive the readers' release in TearDown.
  Recorder idle_, busy_;
  std::vector<ComPtr<IMFSourceReader>> readers_;
};

TEST_F(V4l2ReaderTest, ACameraWithoutFramesHoldsUpNoOtherAndItsLossIsToldOnce) {
  Recorder& idle = idle_;
  Recorder& busy = busy_;
  IMFSourceReader* idleReader = reader(0, &idle);
  IMFSourceReader* busyReader = reader(1, &busy);
  ASSERT_EQ(read(idleReader), S_OK);  // video0 never fills a buffer
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(read(busyReader), S_OK);
    // The stream opens on the first read; wait until the driver has buffers to fill.
    while (!fake_->fillBuffer("video1", 0x10, 614400, timeval{1, i * 33000}, i))
      std::this_thread::yield();
    ASSERT_TRUE(busy.waitFor(i + 1));
  }
  {
    std::lock_guard lock(busy.mutex_);
    EXPECT_EQ(busy.samples, 3);
  }
  fake_->loseDevice("video0");
  ASSERT_TRUE(idle.waitFor(1));
  EXPECT_EQ(read(idleReader), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  std::lock_guard lock(idle.mutex_);
  ASSERT_EQ(idle.statuses.size(), 1u);
  EXPECT_EQ(idle.statuses[0], HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(idle.flagsSeen[0], MF_SOURCE_READERF_ERROR);
  EXPECT_EQ(idle.samples, 0);
}

TEST_F(V4l2ReaderTest, AFlushIsNotHeldUpByAReadWaitingForTheDevice) {
  Recorder& callback = idle_;
  IMFSourceReader* r = reader(0, &callback);
  ASSERT_EQ(read(r), S_OK);
  ASSERT_EQ(r->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM), S_OK);
  ASSERT_TRUE(callback.waitFor(0, 1));
  std::lock_guard lock(callback.mutex_);
  EXPECT_TRUE(callback.statuses.empty()) << "the waiting read was dropped";
}

// Each end of a stream reaches the read waiting in the port, once, with its own result: the node
// reporting an error or hang-up, the wake-up a refused QBUF signals, the stall deadline.
TEST_F(V4l2ReaderTest, EachEndOfStreamingReachesTheWaitingReadOnce) {
  const struct {
    const char* what;
    std::function<void(FakeV4l2System&)> beforeFrame, whileWaiting;
    HRESULT expected;
  } cases[] = {
      {"stall: no frame with buffers queued", nullptr, [](FakeV4l2System&) {},
       HRESULT_FROM_WIN32(ERROR_TIMEOUT)},
      {"fatal streaming error", nullptr, [](FakeV4l2System& f) { f.failStreaming("video0"); },
       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
      {"lost device", nullptr, [](FakeV4l2System& f) { f.loseDevice("video0"); },
       HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)},
      {"refused QBUF of the delivered frame",
       [](FakeV4l2System& f) { f.failIoctl(VIDIOC_QBUF, EINVAL); }, [](FakeV4l2System&) {},
       HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    readers_.clear();
    fake_ = std::make_shared<FakeV4l2System>();
    fake_->addNode(laptopNode("video0"));
    platform::V4l2StreamSettings settings;
    settings.stallWait = 300ms;  // more than 4 intervals at 30 fps
    platform::MachineContents contents;
    contents.cameras = enumerate(settings);
    platform::DeviceModel::instance().replace(std::move(contents));
    Recorder callback;
    IMFSourceReader* r = reader(0, &callback);
    ASSERT_EQ(read(r), S_OK);
    while (!fake_->streaming("video0")) std::this_thread::yield();
    if (c.beforeFrame) c.beforeFrame(*fake_);
    ASSERT_TRUE(fake_->fillBuffer("video0", 0x10, 614400, timeval{1, 0}, 0));
    ASSERT_TRUE(callback.waitFor(1));
    const auto waiting = std::chrono::steady_clock::now();
    ASSERT_EQ(read(r), S_OK);
    c.whileWaiting(*fake_);
    ASSERT_TRUE(callback.waitFor(2));
    if (c.expected == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) {
      EXPECT_GE(std::chrono::steady_clock::now() - waiting, 250ms) << "not before the stall wait";
    }
    EXPECT_EQ(read(r), c.expected) << "later reads fail at once";
    readers_.clear();
    // The last delivery lets go of the callback after OnReadSample returned; the callback lives
    // on this loop's stack, so wait for that before it goes.
    ASSERT_TRUE(zul::test::waitFor([&] { return callback.refs() == 1; }))
        << "a delivery still holds the callback";
    std::lock_guard lock(callback.mutex_);
    ASSERT_EQ(callback.statuses.size(), 2u);
    EXPECT_EQ(callback.statuses[0], S_OK);
    EXPECT_EQ(callback.statuses[1], c.expected);
    EXPECT_EQ(callback.flagsSeen[1], MF_SOURCE_READERF_ERROR);
    EXPECT_EQ(callback.samples, 1);
  }
}

// A host's scan reads the device's types a pixel format at a time, only as far as it goes: the
// first type is the first format's, and a type of a later format reads the formats up to it.
TEST_F(V4l2ReaderTest, TypesAreReadOnlyAsFarAsTheHostsScanGoes) {
  ComPtr<IMFSourceReader> r = createReader(0, nullptr);
  ASSERT_TRUE(r);
  ComPtr<IMFMediaType> first;
  ASSERT_EQ(r->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, first.put()), S_OK);
  ASSERT_EQ(r->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, first.get()),
            S_OK);
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), 1u) << "MJPG only";

  reader(0, nullptr);  // YUY2 640x480: after MJPG, the JPEG repeat and the Bayer format
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), 4u);
  ComPtr<IMFMediaType> type;
  DWORD count = 0;
  while (SUCCEEDED(r->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, count, type.put())))
    ++count;
  EXPECT_EQ(count, 10u) << "4 MJPG, 1 YUY2, 5 NV12";
  EXPECT_EQ(fake_->ioctlCount(VIDIOC_ENUM_FMT), 6u) << "each format once, then the end";
}

// A camera whose formats all fail when first asked for (the reader asks when it is created) has
// no native type: the reader says so at each call instead of opening a stream.
TEST_F(V4l2ReaderTest, ACameraWhoseFormatsAllFailHasNoTypeToRead) {
  fake_->failIoctl(VIDIOC_TRY_FMT, EINVAL, 1000);
  ComPtr<IMFSourceReader> r = createReader(0, nullptr);
  ASSERT_TRUE(r);
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(r->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, type.put()),
            MF_E_NO_MORE_TYPES);
  EXPECT_EQ(r->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put()),
            MF_E_INVALIDREQUEST);
  ASSERT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
  EXPECT_EQ(r->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get()),
            MF_E_INVALIDMEDIATYPE);
  DWORD stream = 0, flags = 0;
  LONGLONG timestamp = 0;
  ComPtr<IMFSample> sample;
  EXPECT_EQ(r->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream, &flags, &timestamp,
                          sample.put()),
            MF_E_INVALIDREQUEST);
  EXPECT_FALSE(sample);
  EXPECT_FALSE(fake_->streaming("video0"));
}

}  // namespace
}  // namespace zul::test
