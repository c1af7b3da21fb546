// Fixtures for the capture tests: a machine of virtual cameras written as JSON, the media
// framework started for the test, and a live-object check that lets in-flight deliveries settle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>
#include <zulplatform/mf_capture.h>
#include <zulplatform/platform.h>

#include "support/live_object_check.h"

namespace zul::test {

// One camera of a machine description; `formats` is the JSON array's inside. Unpaced unless told.
inline std::string cameraJson(const std::string& name, const std::string& formats,
                              const std::string& pattern = "#C08040", bool paced = false) {
  return "{\"name\": \"" + name + "\", \"formats\": [" + formats + "], \"pattern\": \"" + pattern +
         "\", \"paced\": " + (paced ? "true" : "false") + "}";
}

inline std::string machineJson(const std::string& cameras, const std::string& faults = "") {
  return "{\"cameras\": [" + cameras + "], \"faults\": [" + faults + "]}";
}

inline void loadMachine(const std::string& json) {
  char error[512] = {};
  ASSERT_EQ(PlatformLoadMachine(json.c_str(), "test machine", error, sizeof error), S_OK) << error;
}

// The media source of the media framework's video capture device `index`, activated, or null
// (with a test failure) when there is no such device or it does not activate.
inline ComPtr<IMFMediaSource> activateCamera(UINT32 index = 0) {
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  EXPECT_EQ(MFEnumDeviceSources(attributes.get(), &devices, &count), S_OK);
  ComPtr<IMFMediaSource> source;
  EXPECT_LT(index, count) << "no camera " << index;
  if (index < count) {
    EXPECT_EQ(devices[index]->ActivateObject(IID_IMFMediaSource, source.putVoid()), S_OK);
  }
  for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
  CoTaskMemFree(devices);
  return source;
}

// A synchronous source reader on `source` with the reader's video processing (RGB32) on.
inline ComPtr<IMFSourceReader> processingReader(IMFMediaSource* source) {
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(MFCreateAttributes(attributes.put(), 1), S_OK);
  attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
  ComPtr<IMFSourceReader> reader;
  EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source, attributes.get(), reader.put()), S_OK);
  return reader;
}

// Asks `reader` for RGB32 at width x height (the reader converts from the native type of that
// size).
inline HRESULT selectRgb32(IMFSourceReader* reader, UINT32 width, UINT32 height) {
  ComPtr<IMFMediaType> type;
  if (HRESULT hr = MFCreateMediaType(type.put()); FAILED(hr)) return hr;
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{width} << 32) | height);
  return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get());
}

// The next sample of a synchronous reader; null (with a test failure) when the read fails or
// gives none.
inline ComPtr<IMFSample> readSample(IMFSourceReader* reader) {
  DWORD flags = 0;
  LONGLONG timestamp = 0;
  ComPtr<IMFSample> sample;
  EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &timestamp,
                               sample.put()),
            S_OK);
  EXPECT_TRUE(sample);
  return sample;
}

// Starts the media framework for the test (unless told not to) and checks at the end that the
// scenario left no platform object alive, once deliveries that were still returning have done so.
class CaptureTest : public LiveObjectTest {
 protected:
  explicit CaptureTest(bool startMediaFoundation = true) : start_(startMediaFoundation) {}

  void SetUp() override {
    LiveObjectTest::SetUp();
    liveAtStart_ = PlatformLiveObjects();
    if (start_) {
      ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    }
  }
  void TearDown() override {
    if (start_) {
      EXPECT_EQ(MFShutdown(), S_OK);
    }
    loadMachine("{}");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (PlatformLiveObjects() != liveAtStart_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LiveObjectTest::TearDown();
  }

 private:
  bool start_;
  ULONG liveAtStart_ = 0;
};

// Names a parameterised case after its `name` field.
struct CaseName {
  template <class Param>
  std::string operator()(const testing::TestParamInfo<Param>& param) const {
    return param.param.name;
  }
};

// The threads of this process now. One thread is started and joined first: the thread
// sanitizer starts a helper thread of its own with the first thread, and it counts from then on.
inline size_t processThreads() {
  std::thread([] {}).join();
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// The threads of this process once at most `atMost` are left, or after 2 s: a joined thread
// leaves /proc/self/task a moment after its join returned, later on a loaded machine.
inline size_t processThreadsSettledTo(size_t atMost) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t count = processThreads();
  while (count > atMost && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = processThreads();
  }
  return count;
}

// Counts events and lets a test wait for the count to reach a value, without polling.
class EventCount {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    count_ = 0;
  }
  // Whether the count reached `target` within `timeout`.
  bool waitFor(int target, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Waits up to `timeout` for `done()`.
template <class Done>
bool waitFor(Done done, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zul::test
