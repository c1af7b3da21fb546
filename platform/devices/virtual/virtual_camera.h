// A virtual camera: a Camera of the device model made from a machine description.
#pragma once

#include <chrono>
#include <memory>

#include "devices/device_model.h"
#include "devices/virtual/machine_description.h"
#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {

// How a virtual stream hands out its buffers.
struct StreamSettings {
  // Buffers rendered at stream start. A consumer that holds them all makes the stream wait.
  size_t poolSize = 4;
  // How long the stream waits for a held buffer to come back before it gives up with
  // MF_E_SAMPLEALLOCATOR_EMPTY: long enough for any consumer that is still working, short enough
  // that one that keeps every frame fails visibly instead of hanging.
  std::chrono::milliseconds poolWait{5000};
};

class VirtualCamera final : public Camera {
 public:
  explicit VirtualCamera(VirtualCameraDescription description, StreamSettings settings = {});

  const CameraIdentity& identity() const override { return description_.identity; }
  const FilterInterfaces& interfaces() const override { return description_.interfaces; }
  const std::vector<NativeFormat>& formats() const override { return description_.formats; }

  HRESULT getControl(ControlId id, LONG* value, LONG* flags) override;
  HRESULT setControl(ControlId id, LONG value, LONG flags) override;
  HRESULT getControlRange(ControlId id, Control* range) override;
  HRESULT getFlash(Flash* flash) override;
  HRESULT setFlash(const Flash& flash) override;
  HRESULT openStream(size_t formatIndex, std::unique_ptr<FrameStream>* stream) override;

 private:
  std::optional<Control>* control(ControlId id) ZUL_REQUIRES(controlMutex_);

  VirtualCameraDescription description_;  // controls and flash change; the rest is fixed
  StreamSettings settings_;
  Mutex controlMutex_;  // the controls' values and the flash mode
};

}  // namespace zul::platform
