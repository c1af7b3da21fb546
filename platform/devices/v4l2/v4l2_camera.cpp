// V4L2 cameras: device-model controls over V4L2 controls, streams over memory-mapped capture.
#include "devices/v4l2/v4l2_camera.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <zulplatform/mf.h>

#include "diagnostics/diagnostics.h"

namespace zul::platform {
namespace {

constexpr LONG kFlagsAuto = 1;    // CameraControl_Flags_Auto / VideoProcAmp_Flags_Auto
constexpr LONG kFlagsManual = 2;  // CameraControl_Flags_Manual / VideoProcAmp_Flags_Manual
constexpr ULONG kFlashOff = 0, kFlashOn = 1;

// ---- V4l2Scale::Log2Seconds: V4L2 counts 100 us units, the interface log2 seconds ------------

constexpr double kExposureUnitSeconds = 100e-6;

double log2Seconds(INT32 units) {
  return std::log2(std::max<INT32>(units, 1) * kExposureUnitSeconds);
}

struct Log2Range {
  LONG min, max;
};

// Every value in the range maps to a driver value inside the driver's range.
Log2Range exposureRange(const v4l2_queryctrl& query) {
  const double low = log2Seconds(query.minimum), high = log2Seconds(query.maximum);
  Log2Range range{static_cast<LONG>(std::ceil(low)), static_cast<LONG>(std::floor(high))};
  if (range.min > range.max) range.min = range.max = static_cast<LONG>(std::lround(low));
  return range;
}

LONG exposureToLog2(const v4l2_queryctrl& query, INT32 units) {
  const Log2Range range = exposureRange(query);
  return std::clamp(static_cast<LONG>(std::lround(log2Seconds(units))), range.min, range.max);
}

INT32 exposureFromLog2(const v4l2_queryctrl& query, LONG log2) {
  const double units = std::ldexp(1.0, log2) / kExposureUnitSeconds;
  double value = std::clamp(std::round(units), static_cast<double>(query.minimum),
                            static_cast<double>(query.maximum));
  if (query.step > 1) {
    value = query.minimum + std::round((value - query.minimum) / query.step) * query.step;
    if (value > query.maximum) value -= query.step;
  }
  return static_cast<INT32>(value);
}

// A driver value in the interface's units, and back (onto the driver's range and step).
LONG fromDriver(V4l2Scale scale, const v4l2_queryctrl& query, INT32 value) {
  return scale == V4l2Scale::Log2Seconds ? exposureToLog2(query, value) : value;
}

INT32 toDriver(V4l2Scale scale, const v4l2_queryctrl& query, LONG value) {
  return scale == V4l2Scale::Log2Seconds ? exposureFromLog2(query, value) : value;
}

// The auto mode Set(auto) picks: exposure time by the camera, iris as it is (what UVC webcams
// offer), else the fully automatic mode.
std::optional<INT32> exposureAutoMode(const std::optional<V4l2MenuControl>& control) {
  if (!control) return std::nullopt;
  if (control->offers(V4L2_EXPOSURE_APERTURE_PRIORITY)) return V4L2_EXPOSURE_APERTURE_PRIORITY;
  if (control->offers(V4L2_EXPOSURE_AUTO)) return V4L2_EXPOSURE_AUTO;
  return std::nullopt;
}

int getValue(V4l2System& system, int fd, UINT32 id, INT32* value) {
  v4l2_control control{};
  control.id = id;
  const int result = system.ioctl(fd, VIDIOC_G_CTRL, &control);
  if (result == 0) *value = control.value;
  return result;
}

int setValue(V4l2System& system, int fd, UINT32 id, INT32 value) {
  v4l2_control control{};
  control.id = id;
  control.value = value;
  return system.ioctl(fd, VIDIOC_S_CTRL, &control);
}

std::optional<v4l2_queryctrl> queryControl(V4l2System& system, int fd, UINT32 id) {
  v4l2_queryctrl query{};
  query.id = id;
  if (system.ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0) return std::nullopt;
  if (query.id != id || (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return std::nullopt;
  return query;
}

std::optional<V4l2MenuControl> queryMenuControl(V4l2System& system, int fd, UINT32 id) {
  std::optional<v4l2_queryctrl> query = queryControl(system, fd, id);
  if (!query || query->type != V4L2_CTRL_TYPE_MENU) return std::nullopt;
  V4l2MenuControl control;
  control.query = *query;
  for (INT32 index = query->minimum; index >= 0 && index <= query->maximum; ++index) {
    v4l2_querymenu item{};
    item.id = id;
    item.index = static_cast<UINT32>(index);
    if (system.ioctl(fd, VIDIOC_QUERYMENU, &item) == 0) control.items.push_back(index);
  }
  return control;
}

}  // namespace

bool V4l2MenuControl::offers(INT32 item) const {
  return std::find(items.begin(), items.end(), item) != items.end();
}

void probeControls(V4l2System& system, int fd, V4l2CameraDescription* description) {
  FilterInterfaces& interfaces = description->interfaces;
  interfaces.cameraControl = false;
  interfaces.videoProcAmp = false;
  for (const ControlInfo& row : kControls) {
    auto& control = description->controls[static_cast<size_t>(row.id)];
    control = queryControl(system, fd, row.v4l2Cid);
    if (!control) continue;
    // A filter has a control interface when the driver has any of its properties.
    bool& offered = row.interface == ControlInterface::CameraControl ? interfaces.cameraControl
                                                                     : interfaces.videoProcAmp;
    offered = true;
  }
  description->exposureAuto = queryMenuControl(system, fd, V4L2_CID_EXPOSURE_AUTO);
  description->flashMode = queryMenuControl(system, fd, V4L2_CID_FLASH_LED_MODE);
  interfaces.ksControl = true;
  interfaces.streamConfig = true;
  interfaces.propertyPages = true;
}

V4l2Camera::V4l2Camera(std::shared_ptr<V4l2System> system, V4l2CameraDescription description,
                       V4l2StreamSettings settings)
    : system_(std::move(system)),
      description_(std::move(description)),
      lister_(description_.bufferType),
      settings_(settings) {
  if (description_.formatsOnFirstUse) return;
  listed_.assign(description_.formats.begin(), description_.formats.end());
  listedRequests_.assign(description_.requests.begin(), description_.requests.end());
  formatsReady_.store(true, std::memory_order_release);
}

const std::vector<NativeFormat>& V4l2Camera::formats() const {
  // Once every type is read, no lock.
  if (!formatsReady_.load(std::memory_order_acquire)) {
    MutexLock lock(listMutex_);
    const_cast<V4l2Camera*>(this)->listThrough(SIZE_MAX);
  }
  return description_.formats;
}

const NativeFormat* V4l2Camera::format(size_t index) const { return typeAt(index).first; }

std::pair<const NativeFormat*, const V4l2FormatRequest*> V4l2Camera::typeAt(size_t index) const {
  const auto at = [&]() -> std::pair<const NativeFormat*, const V4l2FormatRequest*> {
    if (index >= listed_.size()) return {nullptr, nullptr};
    return {&listed_[index], &listedRequests_[index]};
  };
  if (formatsReady_.load(std::memory_order_acquire)) return at();  // final: read without the lock
  MutexLock lock(listMutex_);
  const_cast<V4l2Camera*>(this)->listThrough(index);
  return at();
}

void V4l2Camera::listThrough(size_t index) {
  if (formatsReady_.load(std::memory_order_relaxed) || index < listed_.size()) return;
  const char* node = description_.node.c_str();
  const int opened = system_->open(description_.node);
  if (opened < 0) {
    // The list ends here; the types read before stay.
    if (listed_.empty())
      diagnostic("v4l2", "%s: cannot be opened to list its formats: %s; it cannot stream", node,
                 std::strerror(-opened));
    else
      diagnostic("v4l2",
                 "%s: cannot be opened to list its further formats: %s; %zu types are listed", node,
                 std::strerror(-opened), listed_.size());
    finishListing(false);
    return;
  }
  UniqueFd fd(system_, opened);
  std::vector<NativeFormat> formats;
  std::vector<V4l2FormatRequest> requests;
  try {
    while (index >= listed_.size()) {
      formats.clear();
      requests.clear();
      if (!lister_.listNext(*system_, fd.get(), description_.node, &formats, &requests)) break;
      // The request first: a type is listed once its request is.
      for (size_t i = 0; i < formats.size(); ++i) {
        listedRequests_.push_back(requests[i]);
        listed_.push_back(formats[i]);
      }
    }
  } catch (const std::bad_alloc&) {
    diagnostic("v4l2", "%s: out of memory listing its formats; the rest are left out", node);
    finishListing(false);
    return;
  }
  if (lister_.done()) finishListing(true);
}

void V4l2Camera::finishListing(bool sayWhenNone) {
  try {
    description_.formats.assign(listed_.begin(), listed_.end());
    description_.requests.assign(
        listedRequests_.begin(),
        listedRequests_.begin() + static_cast<std::ptrdiff_t>(listed_.size()));
  } catch (const std::bad_alloc&) {
    // The types already handed out stay where they are; only the whole list is missing.
    description_.formats.clear();
    description_.requests.clear();
    diagnostic("v4l2", "%s: out of memory listing its formats; formats() lists none",
               description_.node.c_str());
  }
  if (sayWhenNone && listed_.empty())
    diagnostic("v4l2", "%s: no format with a media subtype; listed, but it cannot stream",
               description_.node.c_str());
  formatsReady_.store(true, std::memory_order_release);
}

const v4l2_queryctrl* V4l2Camera::query(ControlId id) const {
  const auto index = static_cast<size_t>(id);
  if (index >= description_.controls.size() || !description_.controls[index]) return nullptr;
  return &*description_.controls[index];
}

bool V4l2Camera::autoCapable(ControlId id) const {
  return controlInfo(id).v4l2Auto == V4l2Auto::ExposureMenu &&
         exposureAutoMode(description_.exposureAuto).has_value();
}

// The control as the device model reports it: in the interface's units (controlInfo(id).v4l2Scale).
Control V4l2Camera::range(ControlId id, const v4l2_queryctrl& q) const {
  Control control;
  if (controlInfo(id).v4l2Scale == V4l2Scale::Log2Seconds) {
    const Log2Range log2 = exposureRange(q);
    control.min = log2.min;
    control.max = log2.max;
    control.step = 1;
    control.defaultValue = exposureToLog2(q, q.default_value);
  } else {
    control.min = q.minimum;
    control.max = q.maximum;
    control.step = std::max<LONG>(q.step, 1);
    control.defaultValue = q.default_value;
  }
  control.caps = kFlagsManual | (autoCapable(id) ? kFlagsAuto : 0);
  return control;
}

HRESULT V4l2Camera::readControl(int fd, ControlId id, const v4l2_queryctrl& q, LONG* value,
                                LONG* flags) {
  INT32 raw = 0;
  if (int result = getValue(*system_, fd, q.id, &raw); result != 0) return hresultFromErrno(result);
  *value = fromDriver(controlInfo(id).v4l2Scale, q, raw);
  *flags = kFlagsManual;
  if (autoCapable(id)) {
    INT32 mode = 0;
    if (int result = getValue(*system_, fd, V4L2_CID_EXPOSURE_AUTO, &mode); result != 0)
      return hresultFromErrno(result);
    if (mode != V4L2_EXPOSURE_MANUAL && mode != V4L2_EXPOSURE_SHUTTER_PRIORITY) *flags = kFlagsAuto;
  }
  return S_OK;
}

struct V4l2Camera::ControlNode {
  UniqueFd fd;
};

HRESULT V4l2Camera::controlNode(std::shared_ptr<const ControlNode>* node) {
  *node = heldNode_.lock();
  if (*node) return S_OK;
  auto opened = std::make_shared<ControlNode>();
  if (HRESULT hr = openDevice(system_, description_.node, &opened->fd); FAILED(hr)) return hr;
  *node = std::move(opened);
  return S_OK;
}

// Opens the node once for the holders' control calls; a failure to open it is left to the calls
// (each opens the node then, and reports it). Thread-safe.
std::shared_ptr<const void> V4l2Camera::holdControlNode() {
  MutexLock lock(controlMutex_);
  std::shared_ptr<const ControlNode> node = heldNode_.lock();
  if (node) return node;
  auto opened = std::make_shared<ControlNode>();
  if (FAILED(openDevice(system_, description_.node, &opened->fd))) return nullptr;
  heldNode_ = opened;
  return opened;
}

// The control's current value (exposure in log2 seconds) and flags: 1 (auto) while the driver's
// automatic exposure runs, else 2 (manual). E_POINTER; E_PROP_ID_UNSUPPORTED when the driver lacks
// the control; a driver failure's HRESULT (hresultFromErrno). Thread-safe; on the held node
// (holdControlNode) or one opened for the call, so it works while a stream runs.
HRESULT V4l2Camera::getControl(ControlId id, LONG* value, LONG* flags) {
  if (value == nullptr || flags == nullptr) return E_POINTER;
  const v4l2_queryctrl* q = query(id);
  if (q == nullptr) return E_PROP_ID_UNSUPPORTED;
  MutexLock lock(controlMutex_);
  std::shared_ptr<const ControlNode> node;
  if (HRESULT hr = controlNode(&node); FAILED(hr)) return hr;
  return readControl(node->fd.get(), id, *q, value, flags);
}

// Sets the control. Flags with bit 0 (auto) switch the driver's automatic exposure on and leave
// the value alone; otherwise automatic exposure is switched off first and the value (log2
// seconds, rounded to the driver's nearest step) is written. E_PROP_ID_UNSUPPORTED when absent;
// E_INVALIDARG for a value outside [min, max] or auto on a control without it (checked before
// any driver call); a driver failure's HRESULT (a read-only control gives E_ACCESSDENIED, a
// grabbed one ERROR_BUSY). Thread-safe.
HRESULT V4l2Camera::setControl(ControlId id, LONG value, LONG flags) {
  const v4l2_queryctrl* q = query(id);
  if (q == nullptr) return E_PROP_ID_UNSUPPORTED;
  const Control limits = range(id, *q);
  if (value < limits.min || value > limits.max) return E_INVALIDARG;
  const bool wantAuto = (flags & kFlagsAuto) != 0;
  if (wantAuto && !autoCapable(id)) return E_INVALIDARG;

  MutexLock lock(controlMutex_);
  std::shared_ptr<const ControlNode> node;
  if (HRESULT hr = controlNode(&node); FAILED(hr)) return hr;
  const int fd = node->fd.get();
  const ControlInfo& info = controlInfo(id);
  int result = 0;
  if (wantAuto) {  // autoCapable: the exposure menu
    result = setValue(*system_, fd, V4L2_CID_EXPOSURE_AUTO,
                      *exposureAutoMode(description_.exposureAuto));
  } else {
    if (info.v4l2Auto == V4l2Auto::ExposureMenu && description_.exposureAuto &&
        description_.exposureAuto->offers(V4L2_EXPOSURE_MANUAL))
      result = setValue(*system_, fd, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
    if (result == 0) result = setValue(*system_, fd, q->id, toDriver(info.v4l2Scale, *q, value));
  }
  return result == 0 ? S_OK : hresultFromErrno(result);
}

// The whole control: range, step and default (exposure in log2 seconds), caps (2 manual, plus 1
// where the driver has automatic exposure), and the current value and flags read from the driver.
// E_POINTER; E_PROP_ID_UNSUPPORTED; a driver failure's HRESULT. Thread-safe.
HRESULT V4l2Camera::getControlRange(ControlId id, Control* out) {
  if (out == nullptr) return E_POINTER;
  const v4l2_queryctrl* q = query(id);
  if (q == nullptr) return E_PROP_ID_UNSUPPORTED;
  Control control = range(id, *q);
  if (HRESULT hr = getControl(id, &control.value, &control.flags); FAILED(hr)) return hr;
  *out = control;
  return S_OK;
}

// The flash LED: mode 0 (off) for V4L2_FLASH_LED_MODE_NONE, 1 (on) for flash or torch; caps 2
// (manual: the LED mode control has no automatic mode). E_POINTER; E_PROP_ID_UNSUPPORTED without
// V4L2_CID_FLASH_LED_MODE; a driver failure's HRESULT. Thread-safe.
HRESULT V4l2Camera::getFlash(Flash* flash) {
  if (flash == nullptr) return E_POINTER;
  if (!description_.flashMode) return E_PROP_ID_UNSUPPORTED;
  MutexLock lock(controlMutex_);
  std::shared_ptr<const ControlNode> node;
  if (HRESULT hr = controlNode(&node); FAILED(hr)) return hr;
  INT32 mode = 0;
  if (int result = getValue(*system_, node->fd.get(), V4L2_CID_FLASH_LED_MODE, &mode); result != 0)
    return hresultFromErrno(result);
  flash->mode = mode == V4L2_FLASH_LED_MODE_NONE ? kFlashOff : kFlashOn;
  flash->caps = static_cast<ULONG>(kFlagsManual);
  return S_OK;
}

// Mode 0 switches the LED off, 1 on (torch, so that it lights every video frame; flash where the
// driver has no torch). E_PROP_ID_UNSUPPORTED without a flash; E_INVALIDARG for auto (2), which
// the driver cannot do, or any other mode; a driver failure's HRESULT. Thread-safe.
HRESULT V4l2Camera::setFlash(const Flash& flash) {
  if (!description_.flashMode) return E_PROP_ID_UNSUPPORTED;
  const V4l2MenuControl& menu = *description_.flashMode;
  INT32 mode;
  if (flash.mode == kFlashOff && menu.offers(V4L2_FLASH_LED_MODE_NONE))
    mode = V4L2_FLASH_LED_MODE_NONE;
  else if (flash.mode == kFlashOn && menu.offers(V4L2_FLASH_LED_MODE_TORCH))
    mode = V4L2_FLASH_LED_MODE_TORCH;
  else if (flash.mode == kFlashOn && menu.offers(V4L2_FLASH_LED_MODE_FLASH))
    mode = V4L2_FLASH_LED_MODE_FLASH;
  else
    return E_INVALIDARG;
  MutexLock lock(controlMutex_);
  std::shared_ptr<const ControlNode> node;
  if (HRESULT hr = controlNode(&node); FAILED(hr)) return hr;
  const int result = setValue(*system_, node->fd.get(), V4L2_CID_FLASH_LED_MODE, mode);
  return result == 0 ? S_OK : hresultFromErrno(result);
}

// Starts a stream of format(formatIndex) on a node of its own (see openV4l2Stream for the
// failures). E_POINTER; E_INVALIDARG for an index past the formats. Thread-safe; a second stream
// while one runs fails with the driver's HRESULT_FROM_WIN32(ERROR_BUSY).
HRESULT V4l2Camera::openStream(size_t formatIndex, std::unique_ptr<FrameStream>* stream) {
  if (stream == nullptr) return E_POINTER;
  stream->reset();
  const auto [format, request] = typeAt(formatIndex);
  if (format == nullptr) return E_INVALIDARG;
  return openV4l2Stream(system_, description_.node, *format, *request, settings_, useToken_,
                        stream);
}

}  // namespace zul::platform

namespace zul::platform {

// Opens the node and asks to free its buffers on that new fd, which the driver refuses with
// EBUSY while another fd (a stream here or in another process) owns them, and otherwise does
// nothing. S_OK; the open's failure (E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
// ...); HRESULT_FROM_WIN32(ERROR_BUSY). Thread-safe.
HRESULT V4l2Camera::checkAvailable() {
  UniqueFd fd;
  if (HRESULT hr = openDevice(system_, description_.node, &fd); FAILED(hr)) return hr;
  v4l2_requestbuffers none{};
  none.type = description_.bufferType;
  none.memory = V4L2_MEMORY_MMAP;
  none.count = 0;
  const int result = system_->ioctl(fd.get(), VIDIOC_REQBUFS, &none);
  return result == 0 || result == -EINVAL ? S_OK : hresultFromErrno(result);
}

// VIDIOC_TRY_FMT of the format: S_OK when the driver would stream it as it is;
// MF_E_INVALIDMEDIATYPE when it refuses it (EINVAL) or would change it; E_INVALIDARG for an index
// past the formats; another failure's HRESULT. Thread-safe.
HRESULT V4l2Camera::checkFormat(size_t formatIndex) {
  const V4l2FormatRequest* listed = typeAt(formatIndex).second;
  if (listed == nullptr) return E_INVALIDARG;
  const V4l2FormatRequest& request = *listed;
  UniqueFd fd;
  if (HRESULT hr = openDevice(system_, description_.node, &fd); FAILED(hr)) return hr;
  v4l2_format format =
      makeV4l2Format(request.bufferType, request.pixelFormat, request.width, request.height);
  const int result = system_->ioctl(fd.get(), VIDIOC_TRY_FMT, &format);
  if (result == -EINVAL) return MF_E_INVALIDMEDIATYPE;
  if (result != 0) return hresultFromErrno(result);
  const V4l2PixFormat tried = readV4l2Format(format);
  if (tried.pixelFormat != request.pixelFormat || tried.width != request.width ||
      tried.height != request.height || tried.planes != 1)
    return MF_E_INVALIDMEDIATYPE;
  return S_OK;
}

}  // namespace zul::platform
