// What the software USB camera offers, shared by the program that serves it and the tests that
// check what the host sees.
#pragma once

#include <string_view>
#include <vector>

#include <zulplatform/types.h>

namespace zul::test {

inline constexpr const char* kGadgetDirectory = "/sys/kernel/config/usb_gadget/zulcam";
inline constexpr const char* kVendorId = "0x1209";  // pid.codes' test ids
inline constexpr const char* kProductId = "0x0001";
inline constexpr const char* kManufacturer = "Zul Imaging";
inline constexpr const char* kProduct = "Zul USB Camera";
// The second camera, a whole USB device of ours exported straight to the host controller over
// USB/IP: its own descriptors, so every control, and frames over a bulk endpoint.
inline constexpr const char* kBulkProduct = "Zul Bulk Camera";
inline constexpr UINT32 kBulkProductId = 0x0002;
// The virtual USB device controller (usbip-vudc) the gadget binds to, and the virtual host
// controller (vhci-hcd) that imports it, both on the VM's own kernel.
inline constexpr const char* kUdc = "usbip-vudc.0";
inline constexpr const char* kUdcSocketAttribute =
    "/sys/devices/platform/usbip-vudc.0/usbip_sockfd";
inline constexpr const char* kHostAttachAttribute = "/sys/devices/platform/vhci_hcd.0/attach";
// Bytes an isochronous packet carries (high speed, one transaction a microframe).
inline constexpr UINT32 kMaxPacket = 1024;
// A payload's header: its length and the bits (end of header, end of frame, frame id).
inline constexpr UINT32 kPayloadHeaderSize = 2;

struct FrameSize {
  UINT32 width, height;
};
struct StreamFormat {
  const char* configfsGroup;  // under the function's streaming/
  bool compressed;            // MJPEG; else YUYV
  std::vector<FrameSize> frames;
};

// In the order of the streaming header's links, so format n is kFormats[n - 1]; 320x180 only in
// MJPEG, as a camera whose larger sizes are compressed only.
inline const StreamFormat kFormats[] = {
    {"uncompressed/u", false, {{160, 120}, {320, 240}}},
    {"mjpeg/m", true, {{320, 240}, {320, 180}}},
};
// Every frame offers these intervals (100 ns units): 30 and 10 frames a second.
inline constexpr UINT32 kIntervals[] = {333333, 1000000};

inline UINT32 frameBufferSize(const FrameSize& frame) { return frame.width * frame.height * 2; }

}  // namespace zul::test
