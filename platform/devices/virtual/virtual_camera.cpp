// Virtual cameras: controls kept in memory, frames from a pool of buffers holding the format's
// pattern.
#include "devices/virtual/virtual_camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

#include <zulplatform/mf.h>

#include "devices/frame_pool.h"
#include "devices/virtual/test_pattern.h"
#include "formats/pixel_formats.h"
#include "memory/pages.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT32 kDefaultFps = 30;
constexpr ULONG kFlashModeAuto = 2;
constexpr HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);

// Renders `pattern` in `format`'s (uncompressed) layout straight into a new shared image, with no
// copy: the image in *image, the frame's layout in *rendered. The render's failure, or
// E_OUTOFMEMORY.
HRESULT renderImage(const NativeFormat& format, const Pattern& pattern, RenderedFrame* rendered,
                    SharedImage* image) {
  *image = SharedImage();
  if (HRESULT hr = renderPattern(format, pattern, rendered,
                                 [image](size_t bytes) {
                                   PageBuffer canvas;
                                   *image = SharedImage::withCanvas(bytes, &canvas);
                                   return canvas;
                                 });
      FAILED(hr))
    return hr;
  return *image ? S_OK : E_OUTOFMEMORY;
}

// What a stream and the frames it handed out share: the buffers, which of them are out, and the
// stream's position. Frames keep it alive, so a frame may outlive its stream.
struct StreamCore final : FramePool {
  Mutex mutex;
  CondVar changed;  // a buffer came back, or the stream was woken or cancelled
  // What the pool's buffers show: the camera's live pattern as of `generation`, rendered (or, for a
  // compressed format, encoded) in the format's layout as `image`. The buffers are copy-on-write
  // views of the image (memory/pages.h), which share its pages until a consumer writes into one.
  // A view is mapped when its slot is first handed out (a consumer that gives each frame back
  // before the next needs only one or two), and mapped from a new image once the pattern changed.
  NativeFormat format;
  std::shared_ptr<const LivePattern> live;
  bool compressed = false;
  UINT64 generation ZUL_GUARDED_BY(mutex) = 0;
  SharedImage image ZUL_GUARDED_BY(mutex);
  DWORD length ZUL_GUARDED_BY(mutex) = 0;  // of the image's data
  struct Slot {
    BYTE* view = nullptr;  // null until first handed out
    // Of the image the view shows: its size, generation and data length.
    size_t viewSize = 0;
    UINT64 generation = 0;
    DWORD length = 0;
    bool held = false;
    // A consumer may have written into the buffer (it was locked): its next hand-out restores it.
    bool written = false;
  };
  std::vector<Slot> slots ZUL_GUARDED_BY(mutex);
  std::shared_ptr<Unplug> unplug;  // the camera's
  bool cancelled ZUL_GUARDED_BY(mutex) = false;
  UINT64 nextSequence ZUL_GUARDED_BY(mutex) = 0;

  ~StreamCore() override {
    MutexLock lock(mutex);  // the last owner: uncontended
    for (const Slot& slot : slots)
      if (slot.view != nullptr) freePages(slot.view, slot.viewSize);
  }

  // Renders (or encodes) the live pattern as a new image; the views of the old one stay valid
  // until they are freed. The render's failure, or E_OUTOFMEMORY.
  HRESULT renderLocked() ZUL_REQUIRES(mutex) {
    UINT64 next = 0;
    const Pattern pattern = live->read(&next);
    RenderedFrame rendered;
    SharedImage made;
    if (compressed) {
      if (HRESULT hr = renderPattern(format, pattern, &rendered); FAILED(hr)) return hr;
      made = SharedImage(rendered.bytes.data(), rendered.size);
      if (!made) return E_OUTOFMEMORY;
    } else if (HRESULT hr = renderImage(format, pattern, &rendered, &made); FAILED(hr)) {
      return hr;
    }
    image = std::move(made);
    length = rendered.length;
    generation = next;
    return S_OK;
  }

  // Slot's buffer, as the camera makes it now: mapped at its first use and again after the
  // pattern changed, and what a consumer wrote into it since is dropped (one system call; the
  // pages it wrote read from the image again). Null without memory, or when the changed pattern
  // cannot be rendered.
  BYTE* bufferLocked(Slot& slot) ZUL_REQUIRES(mutex) {
    if (live->generation() != generation && FAILED(renderLocked())) return nullptr;
    if (slot.view != nullptr && slot.generation != generation) {
      freePages(slot.view, slot.viewSize);
      slot.view = nullptr;
    }
    if (slot.view == nullptr) {
      slot.view = image.mapView();
      if (slot.view == nullptr) return nullptr;
      slot.viewSize = image.size();
      slot.generation = generation;
      slot.length = length;
    } else if (slot.written) {
      image.restore(slot.view);
    }
    slot.written = false;
    return slot.view;
  }

  void returnBuffer(size_t slot, bool exposed) override {
    {
      MutexLock lock(mutex);
      slots[slot].held = false;
      if (exposed) slots[slot].written = true;
    }
    changed.notifyAll();
  }
};

class VirtualFrameStream final : public FrameStream {
 public:
  VirtualFrameStream(std::shared_ptr<StreamCore> core, FrameBuffer layout, size_t dataOffset,
                     bool paced, UINT32 fpsNumerator, UINT32 fpsDenominator,
                     std::chrono::milliseconds poolWait)
      : core_(std::move(core)),
        layout_(layout),
        dataOffset_(dataOffset),
        paced_(paced),
        fpsNumerator_(fpsNumerator),
        fpsDenominator_(fpsDenominator),
        poolWait_(poolWait),
        start_(Clock::now()) {}

  ~VirtualFrameStream() override { cancel(); }

  // Hands out a free pool buffer as frame n once it is due (start + n frame periods) when paced,
  // waiting for its due time and, while every buffer is held, for one to come back. S_OK; S_FALSE
  // at `until` or after wake(); E_POINTER; MF_E_OPERATION_CANCELLED after cancel();
  // HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) once the camera is unplugged;
  // MF_E_SAMPLEALLOCATOR_EMPTY when the consumer has held every buffer for the whole pool wait;
  // E_OUTOFMEMORY. Thread-safe: concurrent calls receive consecutive frames.
  HRESULT waitFrame(FrameRef* frame, Clock::time_point until) override {
    if (frame == nullptr) return E_POINTER;
    frame->reset();
    MutexLock lock(core_->mutex);
    for (;;) {
      if (core_->cancelled) return MF_E_OPERATION_CANCELLED;
      if (woken_) {
        woken_ = false;
        return S_FALSE;
      }
      const auto now = Clock::now();
      // A paced frame is captured when it is due; an unpaced one when it is taken.
      const auto captured = paced_ ? dueLocked() : now;
      Clock::time_point ready;
      if (now < captured) {
        ready = captured;
      } else if (const auto slot = freeSlotLocked()) {
        emptySince_.reset();
        return handOutLocked(*slot, captured, frame);
      } else {
        if (!emptySince_) emptySince_ = now;
        ready = *emptySince_ + poolWait_;
        if (now >= ready) {
          emptySince_.reset();
          return MF_E_SAMPLEALLOCATOR_EMPTY;
        }
      }
      if (now >= until) return S_FALSE;
      core_->changed.waitUntil(lock, std::min(ready, until));
    }
  }

  // Thread-safe; a waiting (or the next) waitFrame returns S_FALSE.
  void wake() override {
    {
      MutexLock lock(core_->mutex);
      woken_ = true;
    }
    core_->changed.notifyAll();
  }

  // Thread-safe; a waiting waitFrame returns at once.
  void cancel() override {
    {
      MutexLock lock(core_->mutex);
      core_->cancelled = true;
    }
    core_->changed.notifyAll();
  }

 private:
  HRESULT handOutLocked(size_t slot, Clock::time_point captured, FrameRef* frame)
      ZUL_REQUIRES(core_->mutex) {
    const UINT64 sequence = core_->nextSequence;
    if (core_->unplug->reached(sequence)) return kNotConnected;
    StreamCore::Slot& record = core_->slots[slot];
    BYTE* bytes = core_->bufferLocked(record);
    if (bytes == nullptr) return E_OUTOFMEMORY;
    FrameBuffer buffer = layout_;
    buffer.data = bytes + dataOffset_;
    if (core_->compressed) {  // an encoded frame's length follows its pattern
      buffer.length = record.length;
      buffer.capacity = buffer.length;
    }
    buffer.sequence = sequence;
    buffer.timestamp = timestamp(sequence);
    buffer.captureTime =
        std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>>(
            captured.time_since_epoch())
            .count();
    if (HRESULT hr = core_->handOut(buffer, slot, frame); FAILED(hr)) return hr;
    record.held = true;
    ++core_->nextSequence;
    return S_OK;
  }

  // 100-ns units of frame n: n * 10^7 * denominator / numerator.
  LONGLONG timestamp(UINT64 sequence) const {
    __extension__ using Wide = unsigned __int128;  // sequence * 10^7 * denominator needs 120 bits
    const Wide units = Wide{sequence} * 10'000'000u * fpsDenominator_ / fpsNumerator_;
    return static_cast<LONGLONG>(units);
  }
  Clock::time_point dueLocked() const ZUL_REQUIRES(core_->mutex) {
    return start_ + period(core_->nextSequence);
  }
  std::optional<size_t> freeSlotLocked() const ZUL_REQUIRES(core_->mutex) {
    for (size_t slot = 0; slot < core_->slots.size(); ++slot)
      if (!core_->slots[slot].held) return slot;
    return std::nullopt;
  }
  Clock::duration period(UINT64 sequence) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>(timestamp(sequence)));
  }

  std::shared_ptr<StreamCore> core_;
  FrameBuffer layout_;  // every field but data, sequence and timestamp
  size_t dataOffset_;   // where row 0 starts in a buffer
  bool paced_;
  UINT32 fpsNumerator_, fpsDenominator_;
  std::chrono::milliseconds poolWait_;
  Clock::time_point start_;
  // Since when the consumer has held every buffer: the start of the pool wait.
  std::optional<Clock::time_point> emptySince_ ZUL_GUARDED_BY(core_->mutex);
  bool woken_ ZUL_GUARDED_BY(core_->mutex) = false;
};

std::shared_ptr<Unplug> unplugOf(const VirtualCameraDescription& description) {
  std::optional<Clock::time_point> at;
  if (description.unplugAfter) at = Clock::now() + *description.unplugAfter;
  return std::make_shared<Unplug>(description.unplugAtFrame, at);
}

}  // namespace

bool Unplug::reached(std::optional<UINT64> sequence) {
  if (unplugged_.load(std::memory_order_acquire)) return true;
  const bool now =
      (sequence && atFrame_ && *sequence >= *atFrame_) || (at_ && Clock::now() >= *at_);
  if (now) unplugged_.store(true, std::memory_order_release);
  return now;
}

Pattern LivePattern::read(UINT64* generation) const {
  MutexLock lock(mutex_);
  *generation = generation_.load(std::memory_order_relaxed);
  return pattern_;
}

void LivePattern::setAdjustment(const PictureAdjustment& adjust) {
  MutexLock lock(mutex_);
  pattern_.adjust = adjust;
  generation_.fetch_add(1, std::memory_order_release);
}

VirtualCamera::VirtualCamera(VirtualCameraDescription description, StreamSettings settings)
    : description_(std::move(description)), settings_(settings), unplug_(unplugOf(description_)) {
  if (settings_.poolSize == 0) settings_.poolSize = 1;
  if (description_.plugInAfter) plugInAt_ = Clock::now() + *description_.plugInAfter;
  Pattern pattern = description_.pattern;
  {
    MutexLock lock(controlMutex_);  // not shared yet; for the analysis's sake
    pattern.adjust = adjustmentLocked();
  }
  pattern_ = std::make_shared<LivePattern>(pattern);
}

namespace {

// A control's gain: its value against its default, from the bottom of its range (1 at the
// default, 0 at the minimum).
double gainOf(const Control& control) {
  const double span = static_cast<double>(control.defaultValue) - control.min;
  return span > 0 ? (static_cast<double>(control.value) - control.min) / span : 1.0;
}

}  // namespace

PictureAdjustment VirtualCamera::adjustmentLocked() {
  PictureAdjustment adjust;
  if (const auto& b = description_.controls[static_cast<size_t>(ControlId::Brightness)]) {
    // The whole range spans 255 steps either way of the default.
    const double span = static_cast<double>(b->max) - b->min;
    if (span > 0)
      adjust.brightness = static_cast<int>(
          std::lround((static_cast<double>(b->value) - b->defaultValue) * 255.0 / span));
  }
  if (const auto& c = description_.controls[static_cast<size_t>(ControlId::Contrast)])
    adjust.contrast = gainOf(*c);
  if (const auto& s = description_.controls[static_cast<size_t>(ControlId::Saturation)])
    adjust.saturation = gainOf(*s);
  return adjust;
}

std::optional<Control>* VirtualCamera::control(ControlId id) {
  const auto index = static_cast<size_t>(id);
  return index < description_.controls.size() ? &description_.controls[index] : nullptr;
}

// The value and flags last stored. E_POINTER; E_PROP_ID_UNSUPPORTED when the camera lacks the
// control. Thread-safe.
HRESULT VirtualCamera::getControl(ControlId id, LONG* value, LONG* flags) {
  if (value == nullptr || flags == nullptr) return E_POINTER;
  if (unplug_->reached()) return kNotConnected;
  MutexLock lock(controlMutex_);
  auto* c = control(id);
  if (c == nullptr || !*c) return E_PROP_ID_UNSUPPORTED;
  *value = (*c)->value;
  *flags = (*c)->flags;
  return S_OK;
}

// Stores value and flags. E_PROP_ID_UNSUPPORTED when absent; E_INVALIDARG for a value outside
// [min, max] (nothing is stored). Thread-safe.
HRESULT VirtualCamera::setControl(ControlId id, LONG value, LONG flags) {
  if (unplug_->reached()) return kNotConnected;
  MutexLock lock(controlMutex_);
  auto* c = control(id);
  if (c == nullptr || !*c) return E_PROP_ID_UNSUPPORTED;
  if (value < (*c)->min || value > (*c)->max) return E_INVALIDARG;
  (*c)->value = value;
  (*c)->flags = flags;
  if (id == ControlId::Brightness || id == ControlId::Contrast || id == ControlId::Saturation)
    pattern_->setAdjustment(adjustmentLocked());
  return S_OK;
}

// The whole control: range, step, default, caps, and the current value and flags. E_POINTER;
// E_PROP_ID_UNSUPPORTED. Thread-safe.
HRESULT VirtualCamera::getControlRange(ControlId id, Control* range) {
  if (range == nullptr) return E_POINTER;
  if (unplug_->reached()) return kNotConnected;
  MutexLock lock(controlMutex_);
  auto* c = control(id);
  if (c == nullptr || !*c) return E_PROP_ID_UNSUPPORTED;
  *range = **c;
  return S_OK;
}

// E_POINTER; E_PROP_ID_UNSUPPORTED when the camera has no flash. Thread-safe.
HRESULT VirtualCamera::getFlash(Flash* flash) {
  if (flash == nullptr) return E_POINTER;
  if (unplug_->reached()) return kNotConnected;
  MutexLock lock(controlMutex_);
  if (!description_.flash) return E_PROP_ID_UNSUPPORTED;
  *flash = *description_.flash;
  return S_OK;
}

// Stores the mode (the caps stay the driver's). E_PROP_ID_UNSUPPORTED without a flash;
// E_INVALIDARG for a mode other than off (0), on (1) or auto (2). Thread-safe.
HRESULT VirtualCamera::setFlash(const Flash& flash) {
  if (unplug_->reached()) return kNotConnected;
  MutexLock lock(controlMutex_);
  if (!description_.flash) return E_PROP_ID_UNSUPPORTED;
  if (flash.mode > kFlashModeAuto) return E_INVALIDARG;
  description_.flash->mode = flash.mode;
  return S_OK;
}

// A compressed format's pattern, encoded when the format is first chosen or opened and kept for
// the camera's later streams: compressing a 1080p frame takes about 10 ms. A raw layout is
// rendered at each open instead (2-3 ms at 1080p), since a kept one would stay resident after
// the capture.
HRESULT VirtualCamera::encodedPattern(size_t formatIndex, const Pattern& pattern, UINT64 generation,
                                      std::shared_ptr<const RenderedFrame>* out) {
  MutexLock lock(patternMutex_);
  if (encoded_.empty()) {
    try {
      encoded_.resize(description_.formats.size());
      encodedGeneration_.resize(description_.formats.size());
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  auto& kept = encoded_[formatIndex];
  if (!kept || encodedGeneration_[formatIndex] != generation) {
    RenderedFrame made;
    if (HRESULT hr = renderPattern(description_.formats[formatIndex], pattern, &made); FAILED(hr))
      return hr;
    kept = std::shared_ptr<RenderedFrame>(new (std::nothrow) RenderedFrame(std::move(made)));
    if (!kept) return E_OUTOFMEMORY;
    encodedGeneration_[formatIndex] = generation;
  }
  *out = kept;
  return S_OK;
}

// A compressed format's pattern is encoded when the format is chosen (and kept for its streams),
// so a format the camera cannot make fails there, as a host selects it: without libturbojpeg an
// MJPG type gives HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) to SetCurrentMediaType, not to the
// first read. E_INVALIDARG for a bad index; E_OUTOFMEMORY. Thread-safe.
HRESULT VirtualCamera::checkFormat(size_t formatIndex) {
  if (formatIndex >= description_.formats.size()) return E_INVALIDARG;
  if (!isCompressedSubtype(description_.formats[formatIndex].subtype)) return S_OK;
  UINT64 generation = 0;
  const Pattern pattern = pattern_->read(&generation);
  std::shared_ptr<const RenderedFrame> encoded;
  return encodedPattern(formatIndex, pattern, generation, &encoded);
}

// Renders the pattern in the format's layout (a compressed format's is encoded once per camera)
// as the image the pool's buffers show, and starts the clock. E_POINTER; E_INVALIDARG for an
// index past the formats; MF_E_INVALIDMEDIATYPE for a format that has no frame size or a layout
// that cannot be rendered (see renderPattern); E_OUTOFMEMORY. Thread-safe; a camera may run
// several streams at once.
HRESULT VirtualCamera::openStream(size_t formatIndex, std::unique_ptr<FrameStream>* stream) {
  if (stream == nullptr) return E_POINTER;
  stream->reset();
  if (unplug_->reached()) return kNotConnected;
  if (formatIndex >= description_.formats.size()) return E_INVALIDARG;
  const NativeFormat& format = description_.formats[formatIndex];
  // A raw layout is rendered straight into the stream's image; an encoded pattern is copied in.
  UINT64 generation = 0;
  const Pattern pattern = pattern_->read(&generation);
  std::shared_ptr<const RenderedFrame> encoded;
  RenderedFrame first;
  SharedImage image;
  if (isCompressedSubtype(format.subtype)) {
    if (HRESULT hr = encodedPattern(formatIndex, pattern, generation, &encoded); FAILED(hr))
      return hr;
    image = SharedImage(encoded->bytes.data(), encoded->size);
    if (!image) return E_OUTOFMEMORY;
  } else if (HRESULT hr = renderImage(format, pattern, &first, &image); FAILED(hr)) {
    return hr;
  }
  const RenderedFrame& rendered = encoded ? *encoded : first;

  auto core = std::shared_ptr<StreamCore>(new (std::nothrow) StreamCore);
  if (!core) return E_OUTOFMEMORY;
  core->unplug = unplug_;
  core->format = format;
  core->live = pattern_;
  core->compressed = encoded != nullptr;
  FrameBuffer layout;
  layout.length = rendered.length;
  layout.capacity = static_cast<DWORD>(rendered.size);
  layout.pitch = rendered.pitch;
  const size_t dataOffset = rendered.dataOffset;
  try {
    MutexLock lock(core->mutex);  // not shared yet; taken for the analysis's sake, uncontended
    core->slots.assign(settings_.poolSize, StreamCore::Slot{});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  {
    MutexLock lock(core->mutex);
    core->image = std::move(image);
    core->length = rendered.length;
    core->generation = generation;
  }

  layout.width = *format.width;
  layout.height = *format.height;
  layout.subtype = format.subtype;
  const bool hasRate = format.fpsNumerator && format.fpsDenominator;
  auto* created = new (std::nothrow)
      VirtualFrameStream(std::move(core), layout, dataOffset, description_.paced,
                         hasRate ? *format.fpsNumerator : kDefaultFps,
                         hasRate ? *format.fpsDenominator : 1, settings_.poolWait);
  if (created == nullptr) return E_OUTOFMEMORY;
  stream->reset(created);
  return S_OK;
}

}  // namespace zul::platform
