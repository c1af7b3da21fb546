// A V4L2 camera: a Camera of the device model over one /dev/video capture node.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "devices/device_model.h"
#include "devices/v4l2/v4l2_formats.h"
#include "devices/v4l2/v4l2_stream.h"
#include "devices/v4l2/v4l2_system.h"
#include "sync/mutex.h"

namespace zul::platform {

// A V4L2 menu control and the menu items the driver offers.
struct V4l2MenuControl {
  v4l2_queryctrl query{};
  std::vector<INT32> items;
  bool offers(INT32 item) const;
};

// What the listing found on a node (the formats: at their first use); fixed for the camera's life.
struct V4l2CameraDescription {
  std::string node;                                 // "/dev/videoN"
  UINT32 bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE;  // or _MPLANE for a multi-planar node
  CameraIdentity identity;
  FilterInterfaces interfaces;
  std::vector<NativeFormat> formats;
  std::vector<V4l2FormatRequest> requests;  // parallel to formats
  // The formats (and requests) are read from the node when the camera's formats are first asked
  // for, not here: a listing does not need them, and a camera may have hundreds (vivid: over
  // 600, an ioctl or more each) which every host's first listing would read for every camera.
  bool formatsOnFirstUse = false;
  // By ControlId: the V4L2 control behind each device-model control, absent when the driver lacks
  // it (or reports it disabled).
  std::array<std::optional<v4l2_queryctrl>, kControlCount> controls;
  std::optional<V4l2MenuControl> exposureAuto;  // V4L2_CID_EXPOSURE_AUTO
  std::optional<V4l2MenuControl> flashMode;     // V4L2_CID_FLASH_LED_MODE
};

// Queries the controls the device model maps (see docs/v4l2.md) into `description`, and sets
// the interfaces they imply.
void probeControls(V4l2System& system, int fd, V4l2CameraDescription* description);

class V4l2Camera final : public Camera {
 public:
  V4l2Camera(std::shared_ptr<V4l2System> system, V4l2CameraDescription description,
             V4l2StreamSettings settings = {});

  const CameraIdentity& identity() const override { return description_.identity; }
  const FilterInterfaces& interfaces() const override { return description_.interfaces; }
  // The formats of the description, or those read from the node (empty, with the reason on the
  // diagnostic channel, when it cannot be read then). Thread-safe.
  const std::vector<NativeFormat>& formats() const override;
  // The type formats() has at `index`, reading the node's types only as far as it, a pixel format
  // at a time: null past the last. Thread-safe; the type lives as long as the camera.
  const NativeFormat* format(size_t index) const override;

  HRESULT getControl(ControlId id, LONG* value, LONG* flags) override;
  HRESULT setControl(ControlId id, LONG value, LONG flags) override;
  HRESULT getControlRange(ControlId id, Control* range) override;
  HRESULT getFlash(Flash* flash) override;
  HRESULT setFlash(const Flash& flash) override;
  HRESULT openStream(size_t formatIndex, std::unique_ptr<FrameStream>* stream) override;
  HRESULT checkAvailable() override;
  HRESULT checkFormat(size_t formatIndex) override;
  std::shared_ptr<const void> holdControlNode() override;

  // The description; its formats are those of formats() once that has been called.
  const V4l2CameraDescription& description() const { return description_; }
  // Whether a stream of this camera, or a frame of one, is still open: its node is in use.
  bool inUse() const { return useToken_.use_count() > 1; }

 private:
  const v4l2_queryctrl* query(ControlId id) const;
  Control range(ControlId id, const v4l2_queryctrl& query) const;
  bool autoCapable(ControlId id) const;
  HRESULT readControl(int fd, ControlId id, const v4l2_queryctrl& query, LONG* value, LONG* flags);
  // The node for a control call: the held one (holdControlNode), else one opened for the call.
  struct ControlNode;
  HRESULT controlNode(std::shared_ptr<const ControlNode>* node) ZUL_REQUIRES(controlMutex_);
  // The type at `index` and its request, or nulls past the last.
  std::pair<const NativeFormat*, const V4l2FormatRequest*> typeAt(size_t index) const;
  // Reads the node's types until the one at `index` is read or the node has no further one; once
  // they are all read, the description has them too (finishListing, which says on the diagnostic
  // channel when there is none, if `sayWhenNone`).
  void listThrough(size_t index) ZUL_REQUIRES(listMutex_);
  void finishListing(bool sayWhenNone) ZUL_REQUIRES(listMutex_);

  std::shared_ptr<V4l2System> system_;
  V4l2CameraDescription description_;  // its formats and requests: written once, when all are read
  mutable Mutex listMutex_;
  V4l2FormatLister lister_ ZUL_GUARDED_BY(listMutex_);
  // The types read so far and their requests, in parallel: appended under listMutex_, never moved.
  std::deque<NativeFormat> listed_;
  std::deque<V4l2FormatRequest> listedRequests_;
  std::atomic<bool> formatsReady_{false};  // every type read: listed_ and the description final
  V4l2StreamSettings settings_;
  Mutex controlMutex_;  // a Set of exposure is two driver writes; keep them together
  // The node that control calls use while a holder keeps it (holdControlNode); closed with the
  // last holder, so that an idle camera keeps no node open (its driver can be unloaded).
  std::weak_ptr<const ControlNode> heldNode_ ZUL_GUARDED_BY(controlMutex_);
  // Held by each stream's shared state while it lives (and its frames with it).
  std::shared_ptr<const int> useToken_ = std::make_shared<const int>(0);
};

}  // namespace zul::platform
