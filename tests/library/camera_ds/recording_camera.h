// A camera of the device model that records what the library asks of it and answers as told, for
// the scenarios that must see the exact property, value and flags a call carries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <zulplatform/types.h>

#include "devices/device_model.h"

namespace zul::test {

class RecordingCamera final : public platform::Camera {
 public:
  struct Call {
    std::string what;  // "get", "set", "range"
    platform::ControlId id;
    LONG value;
    LONG flags;
    bool operator==(const Call&) const = default;
  };

  explicit RecordingCamera(std::u16string name) {
    identity_.friendlyName = std::move(name);
    identity_.devicePath = u"\\\\?\\recording#camera";
    identity_.symbolicLink = *identity_.devicePath;
  }

  const platform::CameraIdentity& identity() const override { return identity_; }
  const platform::FilterInterfaces& interfaces() const override { return interfaces_; }
  const std::vector<platform::NativeFormat>& formats() const override { return formats_; }

  // Reads give value 100 + id and flags 1 (what a driver in auto mode reports); a failing read
  // writes nothing.
  HRESULT getControl(platform::ControlId id, LONG* value, LONG* flags) override {
    calls.push_back({"get", id, 0, 0});
    if (FAILED(result)) return result;
    *value = 100 + static_cast<LONG>(id);
    *flags = 1;
    return result;
  }
  HRESULT setControl(platform::ControlId id, LONG value, LONG flags) override {
    calls.push_back({"set", id, value, flags});
    return result;
  }
  // Ranges: min -(10 + id), max 10 + id, step 1 + id, default id, caps 3.
  HRESULT getControlRange(platform::ControlId id, platform::Control* range) override {
    calls.push_back({"range", id, 0, 0});
    const LONG n = static_cast<LONG>(id);
    range->min = -(10 + n);
    range->max = 10 + n;
    range->step = 1 + n;
    range->defaultValue = n;
    range->caps = 3;
    return result;
  }
  HRESULT getFlash(platform::Flash* flash) override {
    *flash = flashReported;
    return flashResult;
  }
  HRESULT setFlash(const platform::Flash& flash) override {
    flashSets.push_back(flash);
    return flashResult;
  }
  HRESULT openStream(size_t, std::unique_ptr<platform::FrameStream>*) override { return E_NOTIMPL; }

  // Makes this camera the whole machine.
  static std::shared_ptr<RecordingCamera> install(std::u16string name) {
    auto camera = std::make_shared<RecordingCamera>(std::move(name));
    platform::MachineContents contents;
    contents.cameras.push_back(camera);
    platform::DeviceModel::instance().replace(std::move(contents));
    return camera;
  }

  std::vector<Call> calls;
  HRESULT result = S_OK;  // of every control call
  platform::Flash flashReported{0, 2};
  HRESULT flashResult = S_OK;
  std::vector<platform::Flash> flashSets;

 private:
  platform::CameraIdentity identity_;
  platform::FilterInterfaces interfaces_;
  std::vector<platform::NativeFormat> formats_;
};

}  // namespace zul::test
