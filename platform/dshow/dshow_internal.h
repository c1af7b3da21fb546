// Internals shared by the DirectShow services: the capture filter factory, media types of native
// formats, and the fault point of a COM query.
#pragma once

#include <zulplatform/dshow.h>

#include "devices/device_model.h"
#include "internal.h"

namespace zul::platform {

// A new capture filter for the camera, queried for riid (nothing stays alive on failure).
HRESULT createCaptureFilter(const CameraRef& camera, REFIID riid, void** ppv);

// The camera behind a capture filter of this platform, or null for any other filter.
const Camera* captureFilterCamera(IBaseFilter* filter);

// The DirectShow subtype of a native format (the media framework's RGB subtypes have their own
// DirectShow GUIDs; FOURCC subtypes are the same in both).
GUID directShowSubtype(const GUID& subtype);

// A task-memory AM_MEDIA_TYPE with a VIDEOINFOHEADER format block describing the format.
// E_OUTOFMEMORY.
HRESULT createVideoMediaType(const NativeFormat& format, AM_MEDIA_TYPE** out);

// The capability record of a native format: one fixed size and frame interval.
void fillStreamCaps(const NativeFormat& format, VIDEO_STREAM_CONFIG_CAPS* caps);

// True when the media type describes the native format (major type, subtype, and the frame size
// when the type has a VIDEOINFOHEADER).
bool mediaTypeMatches(const AM_MEDIA_TYPE& type, const NativeFormat& format);

}  // namespace zul::platform
