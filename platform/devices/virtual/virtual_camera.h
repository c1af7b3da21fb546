// A virtual camera: a Camera of the device model made from a machine description.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "devices/device_model.h"
#include "devices/virtual/machine_description.h"
#include "devices/virtual/test_pattern.h"
#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {

// How a virtual stream hands out its buffers.
struct StreamSettings {
  // Buffers of a stream. A consumer that holds them all makes the stream wait.
  size_t poolSize = 4;
  // How long the stream waits for a held buffer to come back before it gives up with
  // MF_E_SAMPLEALLOCATOR_EMPTY: long enough for any consumer that is still working, short enough
  // that one that keeps every frame fails visibly instead of hanging.
  std::chrono::milliseconds poolWait{5000};
};

// When a virtual camera is unplugged: at a stream's frame, or at a time. Shared by the camera and
// its streams; once unplugged it stays so.
class Unplug {
 public:
  Unplug(std::optional<UINT64> atFrame, std::optional<std::chrono::steady_clock::time_point> at)
      : atFrame_(atFrame), at_(at) {}

  // Whether the camera is gone now, or goes with a stream reaching frame `sequence`.
  bool reached(std::optional<UINT64> sequence = std::nullopt);

 private:
  const std::optional<UINT64> atFrame_;
  const std::optional<std::chrono::steady_clock::time_point> at_;
  std::atomic<bool> unplugged_{false};
};

// The pattern as the camera's controls adjust it now, shared by the camera and its streams: each
// change counts the generation up, and a stream renders its image anew at its next hand-out.
class LivePattern {
 public:
  explicit LivePattern(const Pattern& pattern) : pattern_(pattern) {}
  // The pattern and its generation. Thread-safe.
  Pattern read(UINT64* generation) const;
  UINT64 generation() const { return generation_.load(std::memory_order_acquire); }
  void setAdjustment(const PictureAdjustment& adjust);

 private:
  mutable Mutex mutex_;  // a leaf
  Pattern pattern_ ZUL_GUARDED_BY(mutex_);
  std::atomic<UINT64> generation_{0};
};

// Once unplugged, its controls and openStream answer
// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), its streams end with the same, and the listings
// leave it out.
class VirtualCamera final : public Camera {
 public:
  explicit VirtualCamera(VirtualCameraDescription description, StreamSettings settings = {});

  const CameraIdentity& identity() const override { return description_.identity; }
  const FilterInterfaces& interfaces() const override { return description_.interfaces; }
  const std::vector<NativeFormat>& formats() const override { return description_.formats; }

  HRESULT getControl(ControlId id, LONG* value, LONG* flags) override;
  HRESULT setControl(ControlId id, LONG value, LONG flags) override;
  HRESULT getControlRange(ControlId id, Control* range) override;
  HRESULT getFlash(Flash* flash) override;
  HRESULT setFlash(const Flash& flash) override;
  HRESULT openStream(size_t formatIndex, std::unique_ptr<FrameStream>* stream) override;
  // Plugged in (at once, or `plugIn` after the description was loaded) and not unplugged.
  bool connected() const override {
    return (!plugInAt_ || std::chrono::steady_clock::now() >= *plugInAt_) && !unplug_->reached();
  }
  HRESULT checkFormat(size_t formatIndex) override;

 private:
  std::optional<Control>* control(ControlId id) ZUL_REQUIRES(controlMutex_);
  // The format's pattern encoded as `pattern` (of `generation`), kept until the pattern changes.
  HRESULT encodedPattern(size_t formatIndex, const Pattern& pattern, UINT64 generation,
                         std::shared_ptr<const RenderedFrame>* out) ZUL_EXCLUDES(patternMutex_);
  // The adjustment that the brightness, contrast and saturation controls make now.
  PictureAdjustment adjustmentLocked() ZUL_REQUIRES(controlMutex_);

  VirtualCameraDescription description_;  // controls and flash change; the rest is fixed
  StreamSettings settings_;
  const std::shared_ptr<Unplug> unplug_;
  std::optional<std::chrono::steady_clock::time_point> plugInAt_;
  Mutex controlMutex_;  // the controls' values and the flash mode
  Mutex patternMutex_;  // held while a pattern is encoded: a second open of the format waits
  // Compressed formats' patterns by format index, encoded at the format's first open (and again
  // after the pattern changed); streams and their frames share them.
  std::vector<std::shared_ptr<const RenderedFrame>> encoded_ ZUL_GUARDED_BY(patternMutex_);
  std::vector<UINT64> encodedGeneration_ ZUL_GUARDED_BY(patternMutex_);
  std::shared_ptr<LivePattern> pattern_;  // made at construction, never replaced
};

}  // namespace zul::platform
