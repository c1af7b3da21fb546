// zulcam vendor: the camera vendor's library (CamDll.dll) through the webcam wrapper.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

#include "cameras.h"
#include "commands.h"
#include "errors.h"
#include "text.h"

namespace zulcam {

namespace {

std::string privacyText(INT32 status) {
  if (status == 0) return "off (0)";
  if (status == 1) return "on (1)";
  return "no privacy control (" + std::to_string(status) + ")";
}

std::string yesNo(BOOL value) { return value ? "yes" : "no"; }

// The sample vendor library answers Initialize with its GetCamCap bit set of controls.
std::string capabilitiesText(HRESULT result) {
  if (result <= 0) return "";
  static constexpr const char* kBits[] = {"privacy", "brightness", "contrast", "saturation",
                                          "exposure"};
  std::string names;
  for (int bit = 0; bit < 5; ++bit)
    if (result & (1 << bit)) names += (names.empty() ? "" : ", ") + std::string(kBits[bit]);
  return names.empty() ? "" : " (camera controls: " + names + ")";
}

// A picture control of the vendor library: its range and status operations, whose words carry
// the addresses of 32-bit integers that the library fills.
struct VendorControl {
  const char* name;
  HRESULT (IWebcamWrapper::*range)(INT_PTR, INT_PTR, INT_PTR, INT_PTR);
  HRESULT (IWebcamWrapper::*status)(INT_PTR);
};

constexpr VendorControl kVendorControls[] = {
    {"brightness", &IWebcamWrapper::GetBrightnessRange, &IWebcamWrapper::GetBrightnessStatus},
    {"contrast", &IWebcamWrapper::GetContrastRange, &IWebcamWrapper::GetContrastStatus},
    {"saturation", &IWebcamWrapper::GetSaturationRange, &IWebcamWrapper::GetSaturationStatus},
    {"exposure", nullptr, &IWebcamWrapper::GetExposureStatus},
};

INT_PTR word(INT32* value) { return reinterpret_cast<INT_PTR>(value); }

std::string controlText(IWebcamWrapper* wrapper, const VendorControl& control) {
  INT32 value = 0;
  const HRESULT hr = (wrapper->*control.status)(word(&value));
  if (FAILED(hr)) return "unreadable: " + describeHresult(hr);
  INT32 min = 0, max = 0, step = 0, def = 0, caps = 0;
  const HRESULT rangeHr =
      control.range
          ? (wrapper->*control.range)(word(&min), word(&max), word(&step), word(&def))
          : wrapper->GetExposureRange(word(&min), word(&max), word(&step), word(&def), word(&caps));
  std::string text = std::to_string(value);
  if (SUCCEEDED(rangeHr))
    text += " (range " + std::to_string(min) + ".." + std::to_string(max) + ", step " +
            std::to_string(step) + ", default " + std::to_string(def) + ")";
  return text;
}

// Which step of the wrapper's Initialize failed, as far as loading the library ourselves tells.
std::string vendorLoadStep() {
  HMODULE module = LoadLibraryW(u"CamDll.dll");
  if (!module)
    return "CamDll.dll could not be loaded: " +
           describeHresult(HRESULT_FROM_WIN32(GetLastError())) +
           "; is it on the library search path?";
  FreeLibrary(module);
  return "CamDll.dll loads; its own Initialize failed";
}

struct VendorOptions {
  enum class Action { Status, Init, ShowPrivacy, SetPrivacy } action = Action::Status;
  INT_PTR initValue = 0;
  bool privacyOn = false;
};

void printStatus(const Context& context, IWebcamWrapper* wrapper, HRESULT initialized,
                 const std::optional<std::string>& driven) {
  INT32 privacy = 0;
  const HRESULT privacyHr = wrapper->GetPrivacyStatus(&privacy);
  Table table;
  table.addRow({"vendor library:", "CamDll.dll"});
  table.addRow({"camera:", (driven ? inQuotes(*driven) : std::string("unknown")) +
                               " (the platform's first camera)"});
  table.addRow({"initialised:", yesNo(wrapper->IsInitialized())});
  table.addRow({"Initialize result:",
                hex32(static_cast<ULONG>(initialized)) + capabilitiesText(initialized)});
  table.addRow({"privacy supported:", yesNo(wrapper->IsPrivacySupported())});
  table.addRow({"privacy status:", SUCCEEDED(privacyHr)
                                       ? privacyText(privacy)
                                       : "unreadable: " + describeHresult(privacyHr)});
  for (const auto& control : kVendorControls)
    table.addRow({std::string(control.name) + ":", controlText(wrapper, control)});
  std::fputs(table.render().c_str(), context.out);
}

int showPrivacy(const Context& context, IWebcamWrapper* wrapper) {
  INT32 privacy = 0;
  const HRESULT hr = wrapper->GetPrivacyStatus(&privacy);
  if (FAILED(hr)) return reportFailure("IWebcamWrapper::GetPrivacyStatus", hr);
  std::fprintf(context.out, "privacy: %s\n", privacyText(privacy).c_str());
  return kExitOk;
}

int setPrivacy(const Context& context, IWebcamWrapper* wrapper, bool on) {
  if (!wrapper->IsPrivacySupported())
    return reportError("the vendor library's camera has no privacy control");
  INT32 before = 0;
  const bool hadBefore = SUCCEEDED(wrapper->GetPrivacyStatus(&before));
  const INT32 state = on ? 1 : 0;
  const HRESULT hr = wrapper->SetPrivacyStatus(state);
  if (FAILED(hr))
    return reportFailure("IWebcamWrapper::SetPrivacyStatus(" + std::to_string(state) + ")", hr);
  INT32 after = state;
  if (FAILED(wrapper->GetPrivacyStatus(&after))) after = state;
  if (!context.options.quiet)
    std::fprintf(context.out, "privacy: %s -> %s\n", hadBefore ? privacyText(before).c_str() : "?",
                 privacyText(after).c_str());
  return kExitOk;
}

int runVendor(const Context& context, const VendorOptions& options) {
  // The vendor library binds the platform's first camera.
  std::optional<std::string> driven;
  {
    MediaFrameworkScope mf;
    std::vector<CameraEntry> cameras;
    (void)enumerateCameras(&cameras);
    if (!cameras.empty()) driven = toUtf8(cameras.front().name);
  }
  ComPtr<IWebcamWrapper> wrapper;
  HRESULT hr = CreateWebcamWrapperInstance(wrapper.put());
  if (FAILED(hr)) return reportFailure("CreateWebcamWrapperInstance", hr);

  // Every run is a fresh process: the vendor library is loaded and initialised each time.
  const INT_PTR value = options.action == VendorOptions::Action::Init ? options.initValue : 0;
  hr = wrapper->Initialize(value);
  if (FAILED(hr)) {
    const BOOL ready = wrapper->IsInitialized();
    wrapper->Uninitialize();
    return reportFailure("IWebcamWrapper::Initialize(" + std::to_string(value) + ")", hr,
                         !driven ? "there is no camera for the vendor library to drive "
                                   "(--machine virtual lists the built-in virtual camera)"
                         : ready ? "the vendor library is initialised, its camera check failed"
                                 : vendorLoadStep());
  }
  int status = kExitOk;
  switch (options.action) {
    case VendorOptions::Action::Init:
    case VendorOptions::Action::Status:
      printStatus(context, wrapper.get(), hr, driven);
      break;
    case VendorOptions::Action::ShowPrivacy:
      status = showPrivacy(context, wrapper.get());
      break;
    case VendorOptions::Action::SetPrivacy:
      status = setPrivacy(context, wrapper.get(), options.privacyOn);
      break;
  }
  wrapper->Uninitialize();
  return status;
}

class VendorCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    command.require_subcommand(0, 1);
    init_ = command.add_subcommand("init", "Initialise the vendor library with VALUE");
    init_->add_option("VALUE", value_, "The word handed to the vendor's Initialize")->required();
    init_->footer("Example:\n  zulcam --machine virtual vendor init 0");
    privacy_ = command.add_subcommand("privacy", "Show the privacy status, or set it on or off");
    privacy_->add_option("STATE", privacyState_, "on or off")->check(CLI::IsMember({"on", "off"}));
    privacy_->footer(
        "Examples:\n  zulcam --machine virtual vendor privacy\n"
        "  zulcam --machine virtual vendor privacy on");
    command.add_subcommand("status", "Show the vendor library's state (the default)")
        ->footer("Example:\n  zulcam --machine virtual vendor status");
    command.footer(
        "Examples:\n  zulcam --machine virtual vendor status\n"
        "  zulcam --machine virtual vendor privacy on\n  zulcam --machine virtual vendor init 0");
  }
  std::string checkUsage() override {
    if (init_->parsed()) {
      const auto value = parseLong(value_);
      if (!value) return "vendor init: '" + value_ + "' is not a number";
      options_.action = VendorOptions::Action::Init;
      options_.initValue = *value;
    } else if (privacy_->parsed()) {
      options_.action = privacyState_.empty() ? VendorOptions::Action::ShowPrivacy
                                              : VendorOptions::Action::SetPrivacy;
      options_.privacyOn = privacyState_ == "on";
    }
    return {};
  }
  int run(const Context& context) override { return runVendor(context, options_); }

 private:
  CLI::App* init_ = nullptr;
  CLI::App* privacy_ = nullptr;
  std::string value_, privacyState_;
  VendorOptions options_;
};

}  // namespace

std::unique_ptr<Command> makeVendorCommand() { return std::make_unique<VendorCommand>(); }

}  // namespace zulcam
