// Internal creation of media types and attribute stores, without the fault points of the
// published MFCreate* functions.
#pragma once

#include <zulplatform/mf.h>

#include "internal.h"

namespace zul::platform {

HRESULT createMediaType(IMFMediaType** out);
HRESULT createAttributes(IMFAttributes** out);

}  // namespace zul::platform
