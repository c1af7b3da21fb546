// zulcam properties: the driver's property pages through ICameraDs::LaunchPropertiesFrame, shown
// by the tool's terminal frame.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>
#include <zulplatform/dshow.h>

#include "cameras.h"
#include "command_line.h"
#include "commands.h"
#include "errors.h"
#include "terminal_frame.h"
#include "text.h"

namespace zulcam {

namespace {

struct FrameContext {
  bool shown = false;
  bool noTerminal = false;
  FrameChanges changes;
};

struct PropertyName {
  LONG property;
  const char* label;
};

constexpr PropertyName kVideoProcAmpProperties[] = {
    {VideoProcAmp_Brightness, "Brightness"},
    {VideoProcAmp_Contrast, "Contrast"},
    {VideoProcAmp_Hue, "Hue"},
    {VideoProcAmp_Saturation, "Saturation"},
    {VideoProcAmp_Sharpness, "Sharpness"},
    {VideoProcAmp_Gamma, "Gamma"},
    {VideoProcAmp_ColorEnable, "Color Enable"},
    {VideoProcAmp_WhiteBalance, "White Balance"},
    {VideoProcAmp_BacklightCompensation, "Backlight Comp"},
    {VideoProcAmp_Gain, "Gain"},
};

constexpr PropertyName kCameraControlProperties[] = {
    {CameraControl_Pan, "Pan"},           {CameraControl_Tilt, "Tilt"},
    {CameraControl_Roll, "Roll"},         {CameraControl_Zoom, "Zoom"},
    {CameraControl_Exposure, "Exposure"}, {CameraControl_Iris, "Iris"},
    {CameraControl_Focus, "Focus"},       {KSPROPERTY_CAMERACONTROL_PRIVACY, "Privacy"},
};

// A page of the controls that a control interface (IAMVideoProcAmp or IAMCameraControl, which
// share their shape) has a range for.
template <class Interface, size_t N>
FramePage controlPage(const char* title, IUnknown* object, const PropertyName (&names)[N]) {
  FramePage page;
  page.title = title;
  ComPtr<Interface> control;
  if (!object || FAILED(object->QueryInterface(IidOf<Interface>(), control.putVoid()))) return page;
  for (const auto& name : names) {
    FrameControl entry;
    entry.label = name.label;
    if (FAILED(control->GetRange(name.property, &entry.min, &entry.max, &entry.step,
                                 &entry.defaultValue, &entry.caps)))
      continue;
    const LONG property = name.property;
    entry.get = [control, property](LONG* value, LONG* flags) {
      return control->Get(property, value, flags);
    };
    entry.set = [control, property](LONG value, LONG flags) {
      return control->Set(property, value, flags);
    };
    page.controls.push_back(std::move(entry));
  }
  return page;
}

// The platform calls this from OleCreatePropertyFrame, on the thread that launched the frame.
HRESULT presentInTerminal(void* context, LPCOLESTR caption, ULONG objectCount, LPUNKNOWN* objects,
                          ULONG pageCount, const CLSID* pages) {
  auto* frame = static_cast<FrameContext*>(context);
  if (!frame) return E_POINTER;
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
    frame->noTerminal = true;
    return S_OK;
  }
  IUnknown* object = objectCount > 0 && objects ? objects[0] : nullptr;
  try {
    std::vector<FramePage> framePages;
    for (ULONG i = 0; i < pageCount && pages; ++i) {
      if (IsEqualGUID(pages[i], CLSID_VideoProcAmpPropertyPage)) {
        framePages.push_back(
            controlPage<IAMVideoProcAmp>("Video Proc Amp", object, kVideoProcAmpProperties));
      } else if (IsEqualGUID(pages[i], CLSID_CameraControlPropertyPage)) {
        framePages.push_back(
            controlPage<IAMCameraControl>("Camera Control", object, kCameraControlProperties));
      } else {
        WCHAR text[40] = {};
        StringFromGUID2(pages[i], text, 40);
        framePages.push_back({"Page " + toUtf8(boundedView(text, 40)), {}});
      }
    }
    frame->shown = true;
    const std::string title = caption ? shown(boundedView(caption, 1024)) : std::string("Camera");
    return runTerminalFrame(STDIN_FILENO, STDOUT_FILENO, title, framePages, &frame->changes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

int runProperties(const Context& context, const CameraChoice& choice) {
  ComPtr<ICameraDs> camera;
  if (int status = bindCameraDs(choice, &camera); status != kExitOk) return status;

  FrameContext frame;
  PlatformSetPropertyFramePresenter(&presentInTerminal, &frame);
  const HRESULT hr = camera->LaunchPropertiesFrame();
  PlatformSetPropertyFramePresenter(nullptr, nullptr);
  camera->Uninitialize();
  if (FAILED(hr)) return reportFailure("ICameraDs::LaunchPropertiesFrame", hr);
  if (frame.noTerminal)
    return reportError(
        "no property frame can be shown: standard input and output are not a "
        "terminal",
        kExitFailure);
  if (!context.options.quiet) {
    if (frame.changes.empty() && frame.shown) std::fprintf(context.out, "No control changed.\n");
    for (const auto& change : frame.changes) std::fprintf(context.out, "%s\n", change.c_str());
  }
  return kExitOk;
}

class PropertiesCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    camera_.add(command);
    command.footer("Example:\n  zulcam --machine virtual properties \"Integrated Camera\"");
  }
  std::string checkUsage() override { return camera_.check(); }
  int run(const Context& context) override { return runProperties(context, camera_.choice()); }

 private:
  CameraArguments camera_;
};

}  // namespace

std::unique_ptr<Command> makePropertiesCommand() { return std::make_unique<PropertiesCommand>(); }

}  // namespace zulcam
