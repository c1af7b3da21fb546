// The software USB camera's parts shared by its two forms (the kernel's gadget and a USB device
// of ours over USB/IP): its log, sysfs and configfs attributes, the link to the host controller,
// and the UVC class requests it answers.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>

#include <zulplatform/mf.h>

#include "devices/virtual/test_pattern.h"
#include "uvc_camera_config.h"

namespace zul::test {

// One line on the camera's log ("uvc_camera: " and the text).
__attribute__((format(printf, 1, 2))) void logLine(const char* format, ...);
// Sets the log's file (standard error until then).
void setLogFile(FILE* file);

// A sysfs or configfs attribute: false (errno set) when it cannot be written; empty when it
// cannot be read.
bool writeAttribute(const std::string& path, const std::string& value);
std::string readAttribute(const std::string& path);

// Hands a socket to the host controller as a high-speed device on the first free port of its
// high-speed hub; the controller holds the socket from then on.
bool attachToHost(int fd, UINT32 devnum);

// The two forms' entry points (uvc_gadget.cpp, uvc_usbip_device.cpp).
int createGadget();
int serveGadget();
int serveUsbip();

// ---- Controls -----------------------------------------------------------------------------------

// A control as the camera keeps it: its request values, little-endian of `size` bytes.
struct UvcControl {
  const char* name;
  BYTE entity;
  BYTE selector;
  BYTE size;
  INT32 min, max, res, def, cur;
};

// Entity ids as the kernel's UVC function numbers them: camera terminal 1, processing unit 2.
constexpr BYTE kCameraTerminal = 1;
constexpr BYTE kProcessingUnit = 2;
constexpr BYTE kInfoGetSet = 0x03;
// UVC's request error codes (VC_REQUEST_ERROR_CODE_CONTROL).
constexpr BYTE kErrorNone = 0x00, kErrorOutOfRange = 0x04, kErrorInvalidControl = 0x06,
               kErrorInvalidRequest = 0x07;

inline std::vector<UvcControl> controlTable() {
  return {
      // The AE mode is a bitmap: RES lists the modes offered, manual (1) and aperture priority
      // (8); aperture priority is the default, as on most webcams.
      {"exposure-mode", kCameraTerminal, UVC_CT_AE_MODE_CONTROL, 1, 1, 8, 0x09, 8, 8},
      // 100 us units: 0.1 ms .. 1 s, default 1/64 s.
      {"exposure-time", kCameraTerminal, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL, 4, 1, 10000, 1, 156,
       156},
      {"privacy", kCameraTerminal, UVC_CT_PRIVACY_CONTROL, 1, 0, 1, 1, 0, 0},
      {"brightness", kProcessingUnit, UVC_PU_BRIGHTNESS_CONTROL, 2, -64, 64, 1, 0, 0},
      {"contrast", kProcessingUnit, UVC_PU_CONTRAST_CONTROL, 2, 0, 100, 1, 50, 50},
      {"saturation", kProcessingUnit, UVC_PU_SATURATION_CONTROL, 2, 0, 100, 1, 64, 64},
  };
}

inline void putLe(BYTE* out, INT32 value, int size) {
  for (int i = 0; i < size; ++i) out[i] = static_cast<BYTE>(static_cast<UINT32>(value) >> (8 * i));
}

inline INT32 getLe(const BYTE* in, int size, bool isSigned) {
  UINT32 value = 0;
  for (int i = 0; i < size; ++i) value |= UINT32{in[i]} << (8 * i);
  if (isSigned && size < 4 && (value & (1u << (size * 8 - 1))) != 0) value |= ~0u << (size * 8);
  return static_cast<INT32>(value);
}

// ---- The camera's requests ---------------------------------------------------------------------

// The streaming interface's number: the camera is its device's only function, so its control
// interface is 0 and its streaming interface 1.
constexpr BYTE kStreamingInterface = 1;

// The class requests of a UVC camera, however they arrive: controls from the table, the request
// error code, and the stream's probe and commit.
class UvcRequests {
 public:
  UvcRequests() : controls_(controlTable()) {
    probe_ = negotiate({}, false);
    commit_ = probe_;
  }

  // Answers a request's setup stage: false to stall it. A SET_CUR is answered with the length
  // of its data stage, which data() then takes.
  bool setup(const usb_ctrlrequest& req, uvc_request_data* response) {
    *response = {};
    const int length = req.wLength;
    const BYTE interface = req.wIndex & 0xFF, entity = req.wIndex >> 8, selector = req.wValue >> 8;
    pending_ = {};
    if ((req.bRequestType & USB_TYPE_MASK) != USB_TYPE_CLASS) return fail(kErrorInvalidRequest);
    if (interface == kStreamingInterface) {
      if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL)
        return fail(kErrorInvalidControl);
      uvc_streaming_control value{};
      switch (req.bRequest) {
        case UVC_SET_CUR:
          pending_ = Pending{true, selector, nullptr};
          response->length = length;
          return true;
        case UVC_GET_CUR:
          value = selector == UVC_VS_PROBE_CONTROL ? probe_ : commit_;
          break;
        case UVC_GET_MIN:
        case UVC_GET_DEF:
          value = negotiate({}, false);
          break;
        case UVC_GET_MAX:
          value = negotiate({}, true);
          break;
        case UVC_GET_RES:
          break;
        case UVC_GET_INFO:
          response->data[0] = kInfoGetSet;
          response->length = 1;
          return true;
        case UVC_GET_LEN:
          putLe(response->data, sizeof value, 2);
          response->length = 2;
          return true;
        default:
          return fail(kErrorInvalidRequest);
      }
      response->length = std::min<int>(length, sizeof value);
      std::memcpy(response->data, &value, response->length);
      error_ = kErrorNone;
      return true;
    }
    if (entity == 0) {  // the control interface itself: only the request error code
      if (selector != UVC_VC_REQUEST_ERROR_CODE_CONTROL || req.bRequest != UVC_GET_CUR)
        return fail(kErrorInvalidControl);
      response->data[0] = error_;
      response->length = 1;
      return true;
    }
    UvcControl* control = find(entity, selector);
    if (control == nullptr) return fail(kErrorInvalidControl);
    INT32 value = 0;
    switch (req.bRequest) {
      case UVC_SET_CUR:
        pending_ = Pending{true, 0, control};
        response->length = length;
        return true;
      case UVC_GET_CUR:
        value = control->cur;
        break;
      case UVC_GET_MIN:
        value = control->min;
        break;
      case UVC_GET_MAX:
        value = control->max;
        break;
      case UVC_GET_RES:
        value = control->res;
        break;
      case UVC_GET_DEF:
        value = control->def;
        break;
      case UVC_GET_INFO:
        response->data[0] = kInfoGetSet;
        response->length = 1;
        error_ = kErrorNone;
        return true;
      case UVC_GET_LEN:
        putLe(response->data, control->size, 2);
        response->length = 2;
        error_ = kErrorNone;
        return true;
      default:
        return fail(kErrorInvalidRequest);
    }
    putLe(response->data, value, control->size);
    response->length = std::min<int>(length, control->size);
    error_ = kErrorNone;
    return true;
  }

  // The data stage of a SET_CUR.
  void data(const BYTE* bytes, int length) {
    const Pending pending = pending_;
    pending_ = {};
    if (!pending.set) return;
    if (pending.control == nullptr) {
      uvc_streaming_control asked{};
      std::memcpy(&asked, bytes, std::min<size_t>(std::max(length, 0), sizeof asked));
      const uvc_streaming_control agreed = negotiate(asked, false);
      (pending.streamSelector == UVC_VS_PROBE_CONTROL ? probe_ : commit_) = agreed;
      if (pending.streamSelector == UVC_VS_COMMIT_CONTROL)
        logLine("commit: format %u frame %u interval %u", agreed.bFormatIndex, agreed.bFrameIndex,
                agreed.dwFrameInterval);
      return;
    }
    UvcControl& control = *pending.control;
    if (length < control.size) {
      logLine("SET_CUR %s: %d bytes, %u expected", control.name, length, control.size);
      return;
    }
    const INT32 value = getLe(bytes, control.size, control.min < 0);
    // The AE mode takes one of the modes RES offers; other controls their range.
    const bool valid =
        control.selector == UVC_CT_AE_MODE_CONTROL && control.entity == kCameraTerminal
            ? (value & control.res) != 0 && (value & (value - 1)) == 0
            : value >= control.min && value <= control.max;
    logLine("SET_CUR %s %d%s", control.name, value, valid ? "" : " (refused)");
    if (valid) control.cur = value;
    error_ = valid ? kErrorNone : kErrorOutOfRange;
  }

  const uvc_streaming_control& commit() const { return commit_; }

  // The streaming parameters agreed for a request: its format, frame and interval where they
  // exist, the first (or last, for GET_MAX) otherwise.
  static uvc_streaming_control negotiate(const uvc_streaming_control& asked, bool last) {
    uvc_streaming_control agreed{};
    const int formats = static_cast<int>(std::size(kFormats));
    const int formatIndex = asked.bFormatIndex >= 1 && asked.bFormatIndex <= formats
                                ? asked.bFormatIndex
                                : (last ? formats : 1);
    const StreamFormat& format = kFormats[formatIndex - 1];
    const int frames = static_cast<int>(format.frames.size());
    const int frameIndex = asked.bFrameIndex >= 1 && asked.bFrameIndex <= frames
                               ? asked.bFrameIndex
                               : (last ? frames : 1);
    UINT32 interval = kIntervals[0];
    for (UINT32 candidate : kIntervals)
      if (candidate == asked.dwFrameInterval) interval = candidate;
    agreed.bmHint = 1;
    agreed.bFormatIndex = static_cast<__u8>(formatIndex);
    agreed.bFrameIndex = static_cast<__u8>(frameIndex);
    agreed.dwFrameInterval = interval;
    agreed.dwMaxVideoFrameSize = frameBufferSize(format.frames[frameIndex - 1]);
    // Isochronous: one packet a microframe. Bulk: a whole frame and its header in one payload.
    agreed.dwMaxPayloadTransferSize =
        gBulk ? kPayloadHeaderSize + agreed.dwMaxVideoFrameSize : kMaxPacket;
    agreed.bmFramingInfo = 3;
    agreed.bPreferedVersion = 1;
    agreed.bMaxVersion = 1;
    return agreed;
  }

  inline static bool gBulk = false;  // the camera streams over a bulk endpoint (the USB/IP device)

 private:
  bool fail(BYTE error) {
    error_ = error;
    return false;
  }
  UvcControl* find(BYTE entity, BYTE selector) {
    for (UvcControl& control : controls_)
      if (control.entity == entity && control.selector == selector) return &control;
    return nullptr;
  }

  struct Pending {
    bool set = false;
    BYTE streamSelector = 0;        // probe or commit, when control is null
    UvcControl* control = nullptr;  // the control a SET_CUR's data is for
  };
  std::vector<UvcControl> controls_;
  uvc_streaming_control probe_{}, commit_{};
  Pending pending_;
  BYTE error_ = kErrorNone;
};

// The committed format's frame, as it leaves the camera.
inline std::vector<BYTE> patternFrame(const uvc_streaming_control& commit) {
  const StreamFormat& format = kFormats[commit.bFormatIndex - 1];
  const FrameSize& frame = format.frames[commit.bFrameIndex - 1];
  platform::NativeFormat native;
  native.subtype = format.compressed ? MFVideoFormat_MJPG : MFVideoFormat_YUY2;
  native.width = frame.width;
  native.height = frame.height;
  platform::RenderedFrame rendered;
  if (FAILED(platform::renderPattern(native, platform::Pattern{}, &rendered))) return {};
  const BYTE* data = rendered.bytes.data() + rendered.dataOffset;
  return {data, data + rendered.length};
}

}  // namespace zul::test
