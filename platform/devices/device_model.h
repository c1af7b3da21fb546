// The device model: one registry of cameras, filled by back ends and read by every service.
//
// Services (dshow, mf, setupapi) list and drive cameras only through this header; no service
// names a back end. Back ends (virtual/, v4l2/) implement Camera and FrameStream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zulplatform/types.h>

#include "devices/control_table.h"
#include "faults/faults.h"
#include "internal.h"
#include "sync/coarse_clock.h"
#include "sync/mutex.h"

namespace zul::platform {

// ---- Identity -----------------------------------------------------------------------------------

// Which listings a camera appears in.
enum ListingBits : unsigned {
  kListedInDirectShow = 1u << 0,       // the system device enumerator's video input category
  kListedInMediaFoundation = 1u << 1,  // MFEnumDeviceSources for video capture
  kListedInSetupApi = 1u << 2,         // the device-property database's present devices
  kListedEverywhere = kListedInDirectShow | kListedInMediaFoundation | kListedInSetupApi,
};

// Which control interfaces the camera's capture filter exposes.
struct FilterInterfaces {
  bool cameraControl = true;  // IAMCameraControl
  bool videoProcAmp = true;   // IAMVideoProcAmp
  bool ksControl = true;      // IKsControl
  bool streamConfig = true;   // IAMStreamConfig on the capture pin
  bool propertyPages = true;  // ISpecifyPropertyPages
};

// ---- Controls -----------------------------------------------------------------------------------

// Which controls there are (ControlId, kControls): devices/control_table.h.

// A control in the driver's own units. `flags` is what Get reports and Set stores; `caps` is the
// capability word GetRange reports (1 auto, 2 manual, as the control interfaces define them).
struct Control {
  LONG min = 0;
  LONG max = 0;
  LONG step = 1;
  LONG defaultValue = 0;
  LONG value = 0;
  LONG flags = 0;
  LONG caps = 0;
};

// The flash of the kernel-streaming flash property set: mode 0 off, 1 on, 2 auto; caps 1 auto,
// 2 manual.
struct Flash {
  ULONG mode = 0;
  ULONG caps = 0;
};

// ---- Formats and frames -------------------------------------------------------------------------

// A native media type. An absent optional means the media type lacks that attribute.
struct NativeFormat {
  GUID subtype = GUID_NULL;
  std::optional<UINT32> width, height;                 // MF_MT_FRAME_SIZE (both or neither)
  std::optional<UINT32> fpsNumerator, fpsDenominator;  // MF_MT_FRAME_RATE
  std::optional<UINT32> parNumerator, parDenominator;  // MF_MT_PIXEL_ASPECT_RATIO
  std::optional<LONG> stride;                          // MF_MT_DEFAULT_STRIDE
};

// One frame in device memory. The stream's pool owns the memory; the last FrameRef to a buffer
// hands it back to the pool (or to the driver's queue), so frames are passed on without copying.
struct FrameBuffer {
  BYTE* data = nullptr;  // first byte of the image (row 0 of the top-down image)
  DWORD length = 0;      // bytes of image data (for MJPG: the compressed size)
  DWORD capacity = 0;    // bytes the buffer can hold
  LONG pitch = 0;        // bytes from one row to the next; 0 for compressed data
  UINT32 width = 0;
  UINT32 height = 0;
  GUID subtype = GUID_NULL;
  LONGLONG timestamp = 0;  // presentation time in 100-ns units since the stream started
  UINT64 sequence = 0;     // 0 for the stream's first frame, then consecutive
  // Since the stream started, up to this frame: frames the device dropped (sequence gaps) and
  // buffers it returned flagged as corrupted, which are not handed out.
  UINT32 droppedFrames = 0;
  UINT32 corruptedFrames = 0;
  // When the device captured the frame, in 100-ns units of the steady clock (CLOCK_MONOTONIC);
  // 0 when the device does not say.
  LONGLONG captureTime = 0;
};

// A counted reference to a frame handed out by a stream (FramePool::handOut makes the first).
// Copies share the frame; the release of the last one hands the buffer back, on the releasing
// thread. Copying, moving and releasing allocate nothing. Thread-safe as a shared_ptr is: one
// FrameRef per thread, any number of them to one frame.
class FrameRef {
 public:
  // What a FrameRef refers to: the frame's description and the count of references to it.
  class Holder {
   public:
    FrameBuffer frame;

   protected:
    Holder() = default;
    virtual ~Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The last reference was released: the buffer goes back.
    virtual void lastReferenceReleased() = 0;
    // Whether exposeForWriting() was called since the last time this was asked.
    bool takeExposed() { return exposed_.exchange(false, std::memory_order_relaxed); }

   private:
    friend class FrameRef;
    std::atomic<ULONG> references_{0};
    std::atomic<bool> exposed_{false};
  };

  FrameRef() = default;
  FrameRef(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): as a null pointer is
  // Takes the first reference to `holder`, whose count is 0.
  explicit FrameRef(Holder* holder) : holder_(holder) {
    holder_->references_.store(1, std::memory_order_relaxed);
  }
  FrameRef(const FrameRef& other) : holder_(other.holder_) {
    if (holder_ != nullptr) holder_->references_.fetch_add(1, std::memory_order_relaxed);
  }
  FrameRef(FrameRef&& other) noexcept : holder_(other.holder_) { other.holder_ = nullptr; }
  FrameRef& operator=(FrameRef other) noexcept {
    std::swap(holder_, other.holder_);
    return *this;
  }
  ~FrameRef() { reset(); }

  void reset() {
    Holder* holder = holder_;
    holder_ = nullptr;
    if (holder != nullptr && holder->references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      holder->lastReferenceReleased();
  }

  // The frame's memory is handed to a consumer that may write into it (a buffer lock): the stream
  // gives the buffer its own content again before handing it out once more, so no later frame
  // carries what was written. Set before the last reference is released (which orders it).
  void exposeForWriting() const {
    if (holder_ != nullptr) holder_->exposed_.store(true, std::memory_order_relaxed);
  }

  const FrameBuffer* get() const { return holder_ != nullptr ? &holder_->frame : nullptr; }
  const FrameBuffer* operator->() const { return get(); }
  const FrameBuffer& operator*() const { return holder_->frame; }
  explicit operator bool() const { return holder_ != nullptr; }
  bool operator==(std::nullptr_t) const { return holder_ == nullptr; }

 private:
  Holder* holder_ = nullptr;
};

// A running stream of one native format. Created started; destroyed stopped.
//
// A reader waits for its own stream's next frame on its own thread (its delivery thread, or the
// host's for a synchronous read): the stream offers a bounded wait for the next frame, and the two
// ways to end a wait early, a wake (the stream goes on) and a cancel (the stream ends).
class FrameStream {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~FrameStream() = default;

  // Waits for the next frame (paced at the format's frame rate when the camera is paced) for at
  // most until `until`: S_OK with *frame set; S_FALSE with *frame null at `until` or after wake()
  // (one made while no thread waited ends the next wait at once), and sometimes early, so callers
  // wait in a loop. After cancel(): MF_E_OPERATION_CANCELLED. Device loss or a stream error: that
  // failure (for a lost device HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)). E_POINTER.
  // Thread-safe: concurrent waits receive consecutive frames.
  virtual HRESULT waitFrame(FrameRef* frame, Clock::time_point until) = 0;

  // Ends a waiting waitFrame (or, if none waits, the next one) with S_FALSE; the stream goes on.
  virtual void wake() = 0;

  // Ends a waiting waitFrame at once, and makes every later one return MF_E_OPERATION_CANCELLED.
  virtual void cancel() = 0;

  // Blocks until the next frame, the stream's failure or the cancel; S_FALSE only at `until`.
  HRESULT nextFrame(FrameRef* frame, Clock::time_point until = Clock::time_point::max()) {
    for (;;) {
      const HRESULT hr = waitFrame(frame, until);
      if (hr != S_FALSE || deadlinePassed(until)) return hr;
    }
  }
};

// ---- Cameras ------------------------------------------------------------------------------------

struct CameraIdentity {
  std::u16string friendlyName;                 // never empty
  std::optional<std::u16string> devicePath;    // absent: a software source without one
  std::u16string symbolicLink;                 // the media framework's symbolic link
  std::optional<std::u16string> manufacturer;  // absent: the property is unreadable
  unsigned listedIn = kListedEverywhere;       // ListingBits
};

// One camera. Thread-safe: controls may be read and set while a stream runs.
class Camera {
 public:
  virtual ~Camera() = default;

  virtual const CameraIdentity& identity() const = 0;
  virtual const FilterInterfaces& interfaces() const = 0;
  virtual const std::vector<NativeFormat>& formats() const = 0;
  // formats()[index], or null past the last. A camera that reads its types from the device reads
  // only as far as `index`, so a scan that stops at an early type costs no more. The type lives as
  // long as the camera.
  virtual const NativeFormat* format(size_t index) const {
    const std::vector<NativeFormat>& all = formats();
    return index < all.size() ? &all[index] : nullptr;
  }

  // E_PROP_ID_UNSUPPORTED when the driver lacks the control.
  virtual HRESULT getControl(ControlId id, LONG* value, LONG* flags) = 0;
  // E_PROP_ID_UNSUPPORTED when absent; E_INVALIDARG for a value outside [min, max]. Stores value
  // and flags.
  virtual HRESULT setControl(ControlId id, LONG value, LONG flags) = 0;
  virtual HRESULT getControlRange(ControlId id, Control* range) = 0;
  // E_PROP_ID_UNSUPPORTED when the camera has no flash.
  virtual HRESULT getFlash(Flash* flash) = 0;
  virtual HRESULT setFlash(const Flash& flash) = 0;

  // Starts a stream of format(formatIndex). E_INVALIDARG for a bad index; a busy or lost
  // device gives its failure.
  virtual HRESULT openStream(size_t formatIndex, std::unique_ptr<FrameStream>* stream) = 0;

  // False once the device is gone: the listings leave it out.
  virtual bool connected() const { return true; }
  // Whether a stream could start now, asked when a media source is activated so that a busy or
  // lost device fails there: S_OK, or the failure (HRESULT_FROM_WIN32(ERROR_BUSY) while another
  // stream owns the device). Keeps nothing open.
  virtual HRESULT checkAvailable() { return S_OK; }
  // Keeps the device open for control calls while the returned object lives, so that each call
  // does not open it again (a capture filter holds one while it lives). Null where the camera
  // needs none; the calls then work as they do without it. Thread-safe.
  virtual std::shared_ptr<const void> holdControlNode() { return nullptr; }
  // Whether the device accepts format(formatIndex), asked when a host selects a type:
  // S_OK, MF_E_INVALIDMEDIATYPE, or the device's failure.
  virtual HRESULT checkFormat(size_t /*formatIndex*/) { return S_OK; }
};
using CameraRef = std::shared_ptr<Camera>;

// A further present device of the device-property database (listed before the cameras).
struct OtherDevice {
  std::u16string friendlyName;
  std::optional<std::u16string> manufacturer;
};

// What one back end contributes to the machine.
struct MachineContents {
  std::vector<CameraRef> cameras;  // in listing order
  std::vector<OtherDevice> otherDevices;
  std::vector<FaultPoint> faultPoints;  // armed when the contents become the machine
  // The devices come and go while the process runs (hot-plug): the device model keeps the back
  // end and asks it again at every listing.
  bool live = false;
};

// ---- The registry -------------------------------------------------------------------------------

// The machine the platform lists. On first use it reads ZULCAM_MACHINE: a path to a machine
// description, or "virtual" for the built-in one; when unset it lists every system back end's
// cameras (devices/backend.h).
class DeviceModel {
 public:
  static DeviceModel& instance();

  // A snapshot: the connected cameras in listing order. Holding a CameraRef keeps that camera
  // usable after the machine is replaced. Each call lists live back ends again
  // (MachineContents::live), so a camera plugged in or out shows in the next listing.
  std::vector<CameraRef> cameras();
  std::vector<OtherDevice> otherDevices();

  // Replaces the machine (also its fault points). A machine set this way is kept: ZULCAM_MACHINE
  // is then no longer read.
  void replace(MachineContents contents);

  // Forgets the machine, so that the next use reads ZULCAM_MACHINE again.
  void resetForTesting();

  // Loads the configured machine if it may arm fault points, so that a fault point checked before
  // any listing (a process's first platform call) already sees them. Called by every fault-point
  // check until it returns true (loaded); returns at once once loaded, and on the thread that is
  // loading (loading itself makes platform calls that check fault points).
  bool armConfiguredFaults();

 private:
  DeviceModel() = default;
  void ensureLoaded() ZUL_REQUIRES(mutex_);

  struct State;
  // Held while the machine is read (a back end opens its devices) and while fault points are
  // armed (the fault-point lock nests inside).
  Mutex mutex_;
  std::shared_ptr<State> state_ ZUL_GUARDED_BY(mutex_);
  std::atomic<bool> loaded_{false};  // written under mutex_; read without it by armConfiguredFaults
};

}  // namespace zul::platform
