// The frame delivery engine against bare threads doing the same job, each pair in one run:
//  - CPU per delivered frame, unpaced pass-through, 1 and 4 cameras, against two threads per
//    camera handing a frame over with a condition variable;
//  - 1, 2, 4, 8 cameras converting NV12 to RGB32 at 1080p, against one thread per camera doing
//    the same conversion;
//  - a paced 30 fps camera: frame due to callback, p50 and p99, against a bare timer wake; and 48
//    paced cameras at once, the slowest camera's frames against the frames due;
//  - StopCapture at 1080p, pass-through and converted, with a 1 ms callback running and with none:
//    p50 and p99, start to first frame, and resident memory before, during and after a capture;
//  - callbacks that block for 1 s on 1, 16 or 64 cameras: a healthy 30 fps camera's frames on time;
//  - 1..512 paced 640x480 cameras: CPU per delivered frame and p99 due -> callback, against one
//    thread per camera waking every period with clock_nanosleep, running beside them.
// Each benchmark runs once and reports its figures as counters (ratio = engine / baseline).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>
#include <zulplatform/platform.h>

#include "support/blocking_callback.h"
#include "support/reader_callback.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
using Seconds = std::chrono::duration<double>;
using zul::test::CallbackBlock;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

size_t processThreads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

std::string machine(int cameras, const std::string& format, bool paced) {
  std::string json = "{\"cameras\": [";
  for (int i = 0; i < cameras; ++i) {
    if (i != 0) json += ",";
    json += "{\"name\": \"Cam " + std::to_string(i) +
            "\", \"paced\": " + (paced ? "true" : "false") +
            ", \"pattern\": \"bars\", \"formats\": [" + format + "]}";
  }
  return json + "]}";
}

// An asynchronous reader's callback that asks for the next frame until it has `target` frames,
// touching each frame's first byte and noting when each arrived.
class Streaming final : public zul::test::ReaderCallbackBase {
 public:
  // `lock`: each frame's buffer is locked and its first byte read, as a host that reads pixels
  // does; otherwise the sample is only looked at, as a host that passes it on does.
  Streaming(int target, bool lock) : target_(target), lock_(lock) {
    times.reserve(target);
    stamps.reserve(target);
    captureTimes.reserve(target);
  }

  HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD, DWORD, LONGLONG timestamp,
                                         IMFSample* sample) override {
    if (FAILED(status) || sample == nullptr) {
      finish();
      return S_OK;
    }
    times.push_back(Clock::now());
    stamps.push_back(timestamp);
    UINT64 captured = 0;
    sample->GetUINT64(ZULSampleExtension_CaptureTime, &captured);
    captureTimes.push_back(Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<UINT64, std::ratio<1, 10'000'000>>(captured))));
    if (captureTimes.size() == 1)
      firstCapture.store(captureTimes[0].time_since_epoch().count(), std::memory_order_release);
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(sample->GetBufferByIndex(0, buffer.put())) && lock_ &&
        SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
      benchmark::DoNotOptimize(*data);
      buffer->Unlock();
    }
    const int count = static_cast<int>(times.size());
    if (count >= target_) {
      finish();
    } else if (round_ != 0 && count % round_ == 0) {
      std::lock_guard lock(mutex_);
      paused_ = true;
      done_.notify_all();
    } else if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr,
                                         nullptr, nullptr))) {
      finish();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFlush(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
  }

  // In rounds: after every `frames` frames the callback stops asking for the next one until
  // resume(), so that a bench can run something else in between.
  void setRound(int frames) { round_ = frames; }
  // Until the round's last frame (or the end) has arrived.
  void waitRound() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ || paused_; });
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    if (FAILED(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                                  nullptr)))
      finish();
  }

  IMFSourceReader* reader = nullptr;
  std::vector<Clock::time_point> times;
  std::vector<LONGLONG> stamps;
  std::vector<Clock::time_point> captureTimes;  // the samples' capture times: when each was due
  std::atomic<Clock::rep> firstCapture{0};      // the first one's, for other threads

 private:
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
  }
  const int target_;
  const bool lock_;
  int round_ = 0;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  bool paused_ = false;
};

// The machine's cameras, each with an asynchronous reader calling back into a Streaming.
class Readers {
 public:
  Readers(const std::string& json, int frames, bool rgb32, UINT32 width, UINT32 height,
          bool lock = true) {
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    if (FAILED(PlatformLoadMachine(json.c_str(), "bench", nullptr, 0))) return;
    ComPtr<IMFAttributes> enumAttributes;
    MFCreateAttributes(enumAttributes.put(), 1);
    enumAttributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                            MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (FAILED(MFEnumDeviceSources(enumAttributes.get(), &devices, &count))) return;
    for (UINT32 i = 0; i < count; ++i) {
      auto callback = std::make_unique<Streaming>(frames, lock);
      ComPtr<IMFMediaSource> source;
      ComPtr<IMFAttributes> attributes;
      ComPtr<IMFSourceReader> reader;
      devices[i]->ActivateObject(IID_IMFMediaSource, source.putVoid());
      MFCreateAttributes(attributes.put(), 2);
      attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
      attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback.get());
      if (SUCCEEDED(
              MFCreateSourceReaderFromMediaSource(source.get(), attributes.get(), reader.put()))) {
        if (rgb32) {
          ComPtr<IMFMediaType> type;
          MFCreateMediaType(type.put());
          type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
          type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
          type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64{width} << 32) | height);
          reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type.get());
        }
        callback->reader = reader.get();
        callbacks_.push_back(std::move(callback));
        readers_.push_back(std::move(reader));
      }
      devices[i]->Release();
    }
    CoTaskMemFree(devices);
  }
  ~Readers() {
    readers_.clear();
    callbacks_.clear();
    PlatformLoadMachine("{}", "bench", nullptr, 0);
    MFShutdown();
  }

  // Asks every reader for its first frame.
  void start() {
    start_ = Clock::now();
    for (auto& reader : readers_)
      reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                         nullptr);
  }
  // Starts every reader and waits until each has its frames; the time it took.
  Clock::duration run() {
    start();
    for (auto& callback : callbacks_) callback->wait();
    return Clock::now() - start_;
  }
  size_t frames() const {
    size_t total = 0;
    for (const auto& callback : callbacks_) total += callback->times.size();
    return total;
  }
  const std::vector<std::unique_ptr<Streaming>>& callbacks() const { return callbacks_; }
  Clock::time_point started() const { return start_; }
  size_t size() const { return readers_.size(); }

 private:
  std::vector<std::unique_ptr<Streaming>> callbacks_;
  std::vector<ComPtr<IMFSourceReader>> readers_;
  Clock::time_point start_;
};

// Two threads per camera: one hands a frame (one of four buffers in turn) to the other through a
// one-slot mailbox with a condition variable; the other touches its first byte and lets it go.
double handoffCpuPerFrame(int cameras, int frames, size_t bytes) {
  struct Pair {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const std::vector<BYTE>> slot;
    std::vector<std::shared_ptr<const std::vector<BYTE>>> buffers;
  };
  std::vector<std::unique_ptr<Pair>> pairs;
  for (int c = 0; c < cameras; ++c) {
    auto pair = std::make_unique<Pair>();
    for (int b = 0; b < 4; ++b)
      pair->buffers.push_back(std::make_shared<const std::vector<BYTE>>(bytes, 0x80));
    pairs.push_back(std::move(pair));
  }
  const double before = cpuSeconds();
  std::vector<std::thread> threads;
  for (auto& owned : pairs) {
    Pair* pair = owned.get();
    threads.emplace_back([pair, frames] {
      for (int i = 0; i < frames; ++i) {
        std::unique_lock lock(pair->mutex);
        pair->changed.wait(lock, [&] { return !pair->slot; });
        pair->slot = pair->buffers[i % 4];
        lock.unlock();
        pair->changed.notify_all();
      }
    });
    threads.emplace_back([pair, frames] {
      for (int i = 0; i < frames; ++i) {
        std::unique_lock lock(pair->mutex);
        pair->changed.wait(lock, [&] { return static_cast<bool>(pair->slot); });
        auto frame = std::move(pair->slot);
        lock.unlock();
        pair->changed.notify_all();
        benchmark::DoNotOptimize((*frame)[0]);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return (cpuSeconds() - before) / (static_cast<double>(cameras) * frames);
}

void BM_CpuPerFramePassThrough(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  constexpr int kFrames = 20000;
  for (auto _ : state) {
    const size_t threadsBefore = processThreads();
    Readers readers(machine(cameras, R"({"subtype": "YUY2", "width": 640, "height": 480})", false),
                    kFrames, false, 640, 480);
    const double before = cpuSeconds();
    readers.run();
    const double engine = (cpuSeconds() - before) / static_cast<double>(readers.frames());
    const size_t threadsDuring = processThreads() - threadsBefore;
    const double baseline = handoffCpuPerFrame(cameras, kFrames, 640 * 480 * 2);
    state.counters["frames"] = static_cast<double>(readers.frames());
    state.counters["engine_us"] = engine * 1e6;
    state.counters["baseline_us"] = baseline * 1e6;
    state.counters["ratio"] = engine / baseline;
    state.counters["library_threads"] = static_cast<double>(threadsDuring);
  }
}

void BM_ConvertNv12ToRgb32At1080p(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  // The two sides take turns, a round of kRound frames per camera each, so that whatever else the
  // machine does falls on both alike. The readers' first round is not timed: it renders the
  // camera's buffers and faults in the converted images, where the baseline's buffers are made
  // and touched before its clock starts (that round is reported apart as engine_start_ms).
  constexpr int kRound = 20;
  constexpr int kRounds = 8;
  constexpr int kWidth = 1920, kHeight = 1080;
  for (auto _ : state) {
    Readers readers(
        machine(cameras, R"({"subtype": "NV12", "width": 1920, "height": 1080})", false),
        kRound * (kRounds + 1), true, kWidth, kHeight);
    for (const auto& callback : readers.callbacks()) callback->setRound(kRound);

    // One thread per camera converting into its own output, both allocated and touched before
    // the clock starts. Its buffers are used as the reader's are once it runs steadily: a
    // converted frame's buffer goes back to the camera before the next frame is taken, and the
    // callback returns the image before the next conversion, so each is the same buffer again.
    const size_t nv12 = size_t{kWidth} * kHeight * 3 / 2;
    struct Buffers {
      std::vector<BYTE> frame;
      std::vector<BYTE> out;
    };
    std::vector<Buffers> buffers(cameras);
    for (auto& b : buffers) {
      b.frame.assign(nv12, 0x80);
      b.out.assign(size_t{kWidth} * 4 * kHeight, 0);
    }

    // Each side's figure is the mean over its cameras of one camera's time per frame.
    readers.start();  // the first round
    double started = 0;
    for (const auto& callback : readers.callbacks()) {
      callback->waitRound();
      started += Seconds(callback->times.back() - readers.started()).count();
    }
    double engine = 0, baseline = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto resumed = Clock::now();
      for (const auto& callback : readers.callbacks()) callback->resume();
      for (const auto& callback : readers.callbacks()) {
        callback->waitRound();
        if (callback->times.size() != static_cast<size_t>(kRound * (round + 2))) {
          state.SkipWithError("a reader ended early");
          return;
        }
        engine += Seconds(callback->times.back() - resumed).count();
      }
      std::vector<double> seconds(buffers.size());
      std::vector<std::thread> threads;
      for (size_t c = 0; c < buffers.size(); ++c)
        threads.emplace_back([&b = buffers[c], &took = seconds[c]] {
          const auto before = Clock::now();
          for (int i = 0; i < kRound; ++i) {
            const BYTE* y = b.frame.data();
            libyuv::NV12ToARGB(y, kWidth, y + size_t{kWidth} * kHeight, kWidth, b.out.data(),
                               kWidth * 4, kWidth, kHeight);
            benchmark::DoNotOptimize(b.out[0]);
          }
          took = Seconds(Clock::now() - before).count();
        });
      for (auto& thread : threads) thread.join();
      for (const double took : seconds) baseline += took;
    }
    const double frames = static_cast<double>(kRound) * kRounds * cameras;
    state.counters["engine_ms"] = engine / frames * 1e3;
    state.counters["engine_start_ms"] = started / cameras * 1e3;
    state.counters["baseline_ms"] = baseline / frames * 1e3;
    state.counters["ratio"] = engine / baseline;
  }
}

// A paced frame's sample carries its capture time, the moment it was due (steady clock), so each
// callback's latency is exact: its arrival less that time. The bare timer is a thread sleeping
// until each deadline on the same clock, with no timer slack, as the engine's timer has none; it
// runs at the same time as the camera, its wakes half a period after the frames', so that both
// see the same machine (run one after the other, the ratio moved with whatever else the machine
// did). Also reported: each side above its own best, the measure used before capture times.
void BM_PacedLatency(benchmark::State& state) {
  constexpr int kFrames = 300;
  constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000LL / 30);
  for (auto _ : state) {
    Readers readers(
        machine(1, R"({"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1]})", true),
        kFrames, false, 640, 480);
    std::vector<double> timer;
    timer.reserve(kFrames);
    std::thread bare([&timer, kPeriod] {
      prctl(PR_SET_TIMERSLACK, 1UL);
      const auto start = Clock::now() + kPeriod / 2;
      for (int i = 1; i < kFrames; ++i) {
        const auto due = start + i * kPeriod;
        std::this_thread::sleep_until(due);
        timer.push_back(Micros(Clock::now() - due).count());
      }
    });
    readers.run();
    bare.join();
    const Streaming& cb = *readers.callbacks().at(0);
    std::vector<double> engine;
    for (size_t i = 1; i < cb.times.size(); ++i)
      engine.push_back(Micros(cb.times[i] - cb.captureTimes[i]).count());
    auto aboveBest = [](std::vector<double> values) {
      const double best = *std::min_element(values.begin(), values.end());
      for (double& v : values) v -= best;
      return values;
    };
    const double engineP50 = percentile(engine, 0.5), engineP99 = percentile(engine, 0.99);
    const double timerP50 = percentile(timer, 0.5), timerP99 = percentile(timer, 0.99);
    state.counters["engine_p50_us"] = engineP50;
    state.counters["engine_p99_us"] = engineP99;
    state.counters["timer_p50_us"] = timerP50;
    state.counters["timer_p99_us"] = timerP99;
    state.counters["ratio_p50"] = timerP50 > 0 ? engineP50 / timerP50 : 0;
    state.counters["ratio_p99"] = timerP99 > 0 ? engineP99 / timerP99 : 0;
    state.counters["engine_p50_above_best_us"] = percentile(aboveBest(engine), 0.5);
    state.counters["timer_p50_above_best_us"] = percentile(aboveBest(timer), 0.5);
  }
}

// 48 paced cameras for two seconds: the slowest camera's frames against the 60 due.
void BM_FortyEightPacedCameras(benchmark::State& state) {
  constexpr int kFrames = 60;
  for (auto _ : state) {
    Readers readers(
        machine(48, R"({"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1]})", true),
        kFrames, false, 640, 480);
    const double seconds = std::chrono::duration<double>(readers.run()).count();
    size_t slowest = kFrames;
    for (const auto& cb : readers.callbacks()) slowest = std::min(slowest, cb->times.size());
    state.counters["cameras"] = static_cast<double>(readers.size());
    state.counters["slowest_frames"] = static_cast<double>(slowest);
    // Frames 0..59 are due within 59 periods: 1.967 s; the figure is the time all took.
    state.counters["seconds_for_60"] = seconds;
  }
}

// Resident memory of the process, in MB (VmRSS of /proc/self/status).
double residentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// What the host's SampleCallback does and what the benchmark learns from it: the calls begun and
// returned so far, and when the first call after each start began.
std::atomic<int> gEntered{0};
std::atomic<int> gReturned{0};
std::atomic<bool> gSlowCallback{false};
std::atomic<Clock::rep> gFirstCall{0};
HRESULT hostCallback(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample*) {
  gEntered.fetch_add(1);
  Clock::rep none = 0;
  gFirstCall.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  if (gSlowCallback.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gReturned.fetch_add(1);
  return status;
}

// StopCapture at 1080p through CameraMf, from the library's exports as a host calls it, for each
// way the frames reach the host: YUY2 as the device gives it, NV12 and MJPG converted to RGB32.
// "Running callback": an unpaced camera and a callback that takes 1 ms, stopped just after its
// third call began, so the stop waits for up to 1 ms of it (the figure less the callback is the
// stop's own cost). "No callback": a 30 fps camera and an instant callback, stopped just after a
// frame, so nothing runs. Also start to the first frame, and resident memory before the camera's
// first capture, while frames flow and after a stop (medians of three captures).
void BM_StopCaptureAt1080p(benchmark::State& state) {
  static const char* const kFormats[] = {"YUY2", "NV12", "MJPG"};
  const std::string subtype = kFormats[state.range(0)];
  const bool slow = state.range(1) != 0;
  const int stopCount = slow ? 300 : 150;
  state.SetLabel(subtype + (subtype == "YUY2" ? "" : " -> RGB32") +
                 (slow ? ", running 1 ms callback" : ", no callback running"));
  for (auto _ : state) {
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    PlatformLoadMachine(
        machine(1, R"({"subtype": ")" + subtype + R"(", "width": 1920, "height": 1080})", !slow)
            .c_str(),
        "bench", nullptr, 0);
    gSlowCallback = slow;
    ComPtr<ICameraMf> camera;
    CreateCameraMfInstance(camera.put());
    camera->Initialize(1920, 1080, hostCallback);
    // Resident memory first, each figure taken once the process has settled (what a stop gives
    // back may go a moment after it returns): before the camera's first capture, while frames
    // flow, and after the stop.
    std::vector<double> before, during, after;
    const auto settled = [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return residentMb();
    };
    for (int i = 0; i < 3; ++i) {
      before.push_back(settled());
      const int seen = gReturned.load();
      if (FAILED(camera->StartCapture(u"Cam 0"))) break;
      while (gReturned.load() < seen + 10) std::this_thread::yield();
      during.push_back(residentMb());
      camera->StopCapture();
      after.push_back(settled());
    }

    std::vector<double> stops, firsts;
    for (int i = 0; i < stopCount; ++i) {
      // Stopped while the third call runs, or just after the second returned.
      std::atomic<int>& calls = slow ? gEntered : gReturned;
      const int seen = calls.load();
      gFirstCall = 0;
      const auto started = Clock::now();
      if (FAILED(camera->StartCapture(u"Cam 0"))) break;
      while (calls.load() < seen + (slow ? 3 : 2)) std::this_thread::yield();
      firsts.push_back(
          Micros(Clock::time_point(Clock::duration(gFirstCall.load())) - started).count());
      const auto stopping = Clock::now();
      camera->StopCapture();
      stops.push_back(Micros(Clock::now() - stopping).count());
    }
    camera.reset();
    PlatformLoadMachine("{}", "bench", nullptr, 0);
    MFShutdown();
    state.counters["stop_p50_us"] = percentile(stops, 0.5);
    state.counters["stop_p99_us"] = percentile(stops, 0.99);
    if (slow) state.counters["stop_p99_less_callback_us"] = percentile(stops, 0.99) - 1000;
    state.counters["stop_max_us"] = percentile(stops, 1.0);
    state.counters["first_frame_p50_us"] = percentile(firsts, 0.5);
    state.counters["first_frame_p99_us"] = percentile(firsts, 0.99);
    state.counters["rss_before_first_mb"] = before.empty() ? 0 : before[0];
    state.counters["rss_before_mb"] = percentile(before, 0.5);
    state.counters["rss_during_mb"] = percentile(during, 0.5);
    state.counters["rss_after_mb"] = percentile(after, 0.5);
  }
}

// Callbacks that block for 1 s (each call, until the benchmark ends) on `blocking` paced cameras,
// and a healthy 30 fps camera beside them in the same process, started once every blocking
// callback has begun: its frames in the next two seconds against the 60 due, and due -> callback
// from each sample's capture time.
std::mutex gHealthyMutex;
std::vector<double> gHealthyLatency;  // microseconds from due to the callback
HRESULT healthyCallback(HRESULT status, DWORD, DWORD, LONGLONG, IMFSample* sample) {
  UINT64 captured = 0;
  if (sample != nullptr &&
      SUCCEEDED(sample->GetUINT64(ZULSampleExtension_CaptureTime, &captured))) {
    const auto due = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<UINT64, std::ratio<1, 10'000'000>>(captured)));
    std::lock_guard lock(gHealthyMutex);
    gHealthyLatency.push_back(Micros(Clock::now() - due).count());
  }
  return status;
}

void BM_BlockingCallbacks(benchmark::State& state) {
  const int blocking = static_cast<int>(state.range(0));
  const std::string format = R"({"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1]})";
  for (auto _ : state) {
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    // Camera 0 is the healthy one.
    PlatformLoadMachine(machine(blocking + 1, format, true).c_str(), "bench", nullptr, 0);
    CallbackBlock& block = CallbackBlock::instance();
    block.setBlocking(true);
    std::vector<ComPtr<ICameraMf>> blockers;
    for (int i = 1; i <= blocking; ++i) {
      ComPtr<ICameraMf> camera;
      CreateCameraMfInstance(camera.put());
      camera->Initialize(640, 480, CallbackBlock::callback);
      const std::string name = "Cam " + std::to_string(i);
      camera->StartCapture(std::u16string(name.begin(), name.end()).c_str());
      blockers.push_back(std::move(camera));
    }
    // Every blocking callback has begun, or (an engine with fewer threads than cameras) as many as
    // could within two seconds.
    const auto waitStart = Clock::now();
    while (block.blockedNow() < blocking && Clock::now() - waitStart < std::chrono::seconds(2))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int blockedAtStart = block.blockedNow();
    {
      std::lock_guard lock(gHealthyMutex);
      gHealthyLatency.clear();
      gHealthyLatency.reserve(100);
    }
    ComPtr<ICameraMf> healthy;
    CreateCameraMfInstance(healthy.put());
    healthy->Initialize(640, 480, healthyCallback);
    healthy->StartCapture(u"Cam 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000) - std::chrono::microseconds(500));
    healthy->StopCapture();
    const int blockedAtEnd = block.blockedNow();
    block.setBlocking(false);
    for (auto& camera : blockers) camera->StopCapture();
    blockers.clear();
    healthy.reset();
    PlatformLoadMachine("{}", "bench", nullptr, 0);
    MFShutdown();
    std::lock_guard lock(gHealthyMutex);
    int late = 0;  // later than one frame period after its due time
    for (const double us : gHealthyLatency) late += us > 33'333 ? 1 : 0;
    state.counters["blocking_cameras"] = blocking;
    state.counters["blocked_at_start"] = blockedAtStart;
    state.counters["blocked_at_end"] = blockedAtEnd;
    state.counters["healthy_frames"] = static_cast<double>(gHealthyLatency.size());
    state.counters["frames_due"] = 60;
    state.counters["late_frames"] = late;
    state.counters["p99_us"] = percentile(gHealthyLatency, 0.99);
    state.counters["max_us"] = percentile(gHealthyLatency, 1.0);
  }
}

double threadCpuSeconds(pthread_t thread) {
  clockid_t clock{};
  timespec t{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// N paced 640x480 cameras at 30 fps, and beside them in the same process N threads that each wake
// every period with clock_nanosleep: thread c half a period after camera c's frames (so the
// baseline's timers fall as the cameras' do: at one instant, the kernel would wake many threads
// with one timer interrupt, which is cheaper per wake than any camera sees), with no timer slack,
// as the delivery threads have none. Over a window that leaves out the start, the engine's CPU per
// delivered frame (the process's CPU less the baseline threads' and the main thread's) against
// the baseline's CPU per wake; and p99 due -> callback against p99 due -> wake.
void BM_PacedCpuPerFrame(benchmark::State& state) {
  const int cameras = static_cast<int>(state.range(0));
  const bool lock = state.range(1) != 0;
  state.SetLabel(lock ? "host locks each frame" : "host passes frames on");
  constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000LL / 30);
  constexpr int kFrames = 105;  // 3.5 s
  constexpr auto kWindowStart = std::chrono::milliseconds(700);
  constexpr auto kWindow = std::chrono::milliseconds(2400);
  for (auto _ : state) {
    Readers readers(
        machine(cameras, R"({"subtype": "YUY2", "width": 640, "height": 480, "fps": [30, 1]})",
                true),
        kFrames, false, 640, 480, lock);
    std::vector<std::vector<Clock::time_point>> wakes(cameras), dues(cameras);
    std::vector<std::thread> baseline;
    const Clock::time_point start = Clock::now();
    readers.start();
    const auto end = start + kFrames * kPeriod;
    for (int c = 0; c < cameras; ++c) {
      wakes[c].reserve(kFrames);
      dues[c].reserve(kFrames);
      baseline.emplace_back([&, c] {
        prctl(PR_SET_TIMERSLACK, 1UL);
        const Streaming& camera = *readers.callbacks()[c];
        Clock::rep first = 0;
        while ((first = camera.firstCapture.load(std::memory_order_acquire)) == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (auto due = Clock::time_point(Clock::duration(first)) + kPeriod / 2; due < end;
             due += kPeriod) {
          const auto ns =
              std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
          timespec at{static_cast<time_t>(ns.count() / 1'000'000'000),
                      static_cast<long>(ns.count() % 1'000'000'000)};
          while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
          }
          wakes[c].push_back(Clock::now());
          dues[c].push_back(due);
        }
      });
    }
    const auto sample = [&] {
      double others = threadCpuSeconds(pthread_self());
      for (auto& thread : baseline) others += threadCpuSeconds(thread.native_handle());
      double base = 0;
      for (auto& thread : baseline) base += threadCpuSeconds(thread.native_handle());
      return std::pair{cpuSeconds() - others, base};
    };
    std::this_thread::sleep_until(start + kWindowStart);
    const auto [engineBefore, baseBefore] = sample();
    const auto from = Clock::now();
    std::this_thread::sleep_until(from + kWindow);
    const auto [engineAfter, baseAfter] = sample();
    const auto to = Clock::now();
    for (auto& thread : baseline) thread.join();
    for (const auto& callback : readers.callbacks()) callback->wait();

    size_t frames = 0, baseWakes = 0;
    std::vector<double> latency, baseLatency;
    for (const auto& callback : readers.callbacks())
      for (size_t i = 0; i < callback->times.size(); ++i)
        if (callback->times[i] >= from && callback->times[i] < to) {
          ++frames;
          latency.push_back(Micros(callback->times[i] - callback->captureTimes[i]).count());
        }
    for (int c = 0; c < cameras; ++c)
      for (size_t i = 0; i < wakes[c].size(); ++i)
        if (wakes[c][i] >= from && wakes[c][i] < to) {
          ++baseWakes;
          baseLatency.push_back(Micros(wakes[c][i] - dues[c][i]).count());
        }
    const double engine = (engineAfter - engineBefore) / static_cast<double>(frames);
    const double base = (baseAfter - baseBefore) / static_cast<double>(baseWakes);
    const double seconds = Seconds(to - from).count();
    state.counters["cameras"] = cameras;
    state.counters["frames_per_camera_s"] = static_cast<double>(frames) / cameras / seconds;
    state.counters["engine_us"] = engine * 1e6;
    state.counters["baseline_us"] = base * 1e6;
    state.counters["ratio"] = engine / base;
    state.counters["p99_us"] = percentile(latency, 0.99);
    state.counters["baseline_p99_us"] = percentile(baseLatency, 0.99);
  }
}

}  // namespace

BENCHMARK(BM_CpuPerFramePassThrough)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ConvertNv12ToRgb32At1080p)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_PacedLatency)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FortyEightPacedCameras)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StopCaptureAt1080p)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"format", "slow"})
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK(BM_BlockingCallbacks)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PacedCpuPerFrame)
    ->ArgsProduct({{1, 8, 32, 64, 128, 256, 512}, {1, 0}})
    ->ArgNames({"cameras", "lock"})
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
