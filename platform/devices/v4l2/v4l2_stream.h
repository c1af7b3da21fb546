// A V4L2 capture stream: memory-mapped driver buffers handed out as frames without copying.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "devices/device_model.h"
#include "devices/v4l2/v4l2_formats.h"
#include "devices/v4l2/v4l2_system.h"

namespace zul::platform {

struct V4l2StreamSettings {
  // Driver buffers asked for: enough that a consumer can hold a frame or two while the driver
  // fills the rest, few enough to keep the latency of a paced camera low.
  UINT32 bufferCount = 4;
  // How long a consumer that holds every buffer may wait for one to come back before the stream
  // gives up with MF_E_SAMPLEALLOCATOR_EMPTY (as virtual cameras do).
  std::chrono::milliseconds poolWait{5000};
  // No buffer from the driver for this long (or four frame intervals, if longer) while it holds
  // buffers to fill: the stream has stalled and ends with HRESULT_FROM_WIN32(ERROR_TIMEOUT).
  std::chrono::milliseconds stallWait{2000};
};

// Opens `node`, sets the format and frame interval, maps the driver's buffers, queues them all and
// starts streaming. S_OK with *stream; MF_E_INVALIDMEDIATYPE when the driver would stream another
// format or size; E_OUTOFMEMORY when it grants no buffer; a failed call's HRESULT
// (hresultFromErrno): a lost device gives HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), one
// that another process streams from HRESULT_FROM_WIN32(ERROR_BUSY). The stream's state keeps
// `useToken` while it (or a frame of it) lives, so its camera knows the node is in use.
HRESULT openV4l2Stream(const std::shared_ptr<V4l2System>& system, const std::string& node,
                       const NativeFormat& format, const V4l2FormatRequest& request,
                       const V4l2StreamSettings& settings, std::shared_ptr<const void> useToken,
                       std::unique_ptr<FrameStream>* stream);

}  // namespace zul::platform
