// The built-in machine description: one typical laptop camera (ZULCAM_MACHINE=virtual).
#include "devices/virtual/machine_description.h"

namespace zul::platform {

// Kept in step with docs/machine-description.md, which shows it in full.
std::string_view builtinMachineDescription() {
  static constexpr std::string_view kDescription = R"json({
  "cameras": [
    {
      "name": "Integrated Camera",
      "devicePath": "\\\\?\\usb#vid_5a55&pid_0c01&mi_00#6&1a2b3c4d&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
      "manufacturer": "Zul Imaging",
      "listedIn": ["directshow", "mediafoundation", "setupapi"],
      "interfaces": { "cameraControl": true, "videoProcAmp": true, "ksControl": true,
                      "streamConfig": true, "propertyPages": true },
      "controls": {
        "privacy":    { "min": 0,   "max": 1,   "step": 1, "default": 0,  "value": 0,  "flags": 2, "caps": 2 },
        "exposure":   { "min": -11, "max": -2,  "step": 1, "default": -6, "value": -6, "flags": 1, "caps": 3 },
        "brightness": { "min": -64, "max": 64,  "step": 1, "default": 0,  "value": 0,  "flags": 2, "caps": 2 },
        "contrast":   { "min": 0,   "max": 95,  "step": 1, "default": 32, "value": 32, "flags": 2, "caps": 2 },
        "saturation": { "min": 0,   "max": 100, "step": 1, "default": 64, "value": 64, "flags": 2, "caps": 2 },
        "flash":      { "mode": 0, "caps": 2 }
      },
      "formats": [
        { "subtype": "MJPG", "width": 1280, "height": 720,  "fps": [30, 1], "par": [1, 1] },
        { "subtype": "MJPG", "width": 1920, "height": 1080, "fps": [30, 1], "par": [1, 1] },
        { "subtype": "MJPG", "width": 640,  "height": 480,  "fps": [30, 1], "par": [1, 1] },
        { "subtype": "YUY2", "width": 640,  "height": 480,  "fps": [30, 1], "par": [1, 1], "stride": 1280 },
        { "subtype": "YUY2", "width": 1280, "height": 720,  "fps": [10, 1], "par": [1, 1], "stride": 2560 },
        { "subtype": "NV12", "width": 640,  "height": 480,  "fps": [30, 1], "par": [1, 1], "stride": 640 }
      ],
      "pattern": "bars",
      "paced": true
    }
  ],
  "devices": [
    { "name": "USB Root Hub (USB 3.0)", "manufacturer": "(Standard USB HUBs)" },
    { "name": "USB Composite Device", "manufacturer": "(Standard USB Host Controller)" }
  ]
}
)json";
  return kDescription;
}

}  // namespace zul::platform
