// zulcam vendor: the camera vendor's library (CamDll.dll) through the webcam wrapper.
#include <string>

#include <zulcamera/zulcamera.h>

#include <zulplatform/com_ptr.h>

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

}  // namespace

int runVendor(const Context& context, const VendorOptions& options) {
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
                         ready ? "the vendor library is initialised, its camera check failed"
                               : "is CamDll.dll on the library search path?");
  }

  int status = kExitOk;
  switch (options.action) {
    case VendorOptions::Action::Init:
    case VendorOptions::Action::Status: {
      INT32 privacy = 0;
      const HRESULT privacyHr = wrapper->GetPrivacyStatus(&privacy);
      Table table({"vendor library", "CamDll.dll"});
      table.addRow({"initialised", yesNo(wrapper->IsInitialized()) + " (Initialize returned " +
                                       hex32(static_cast<ULONG>(hr)) + ")"});
      table.addRow({"privacy supported", yesNo(wrapper->IsPrivacySupported())});
      table.addRow({"privacy status", SUCCEEDED(privacyHr)
                                          ? privacyText(privacy)
                                          : "unreadable: " + describeHresult(privacyHr)});
      std::fputs(table.render().c_str(), context.out);
      break;
    }
    case VendorOptions::Action::ShowPrivacy: {
      INT32 privacy = 0;
      hr = wrapper->GetPrivacyStatus(&privacy);
      if (FAILED(hr)) {
        status = reportFailure("IWebcamWrapper::GetPrivacyStatus", hr);
        break;
      }
      std::fprintf(context.out, "privacy: %s\n", privacyText(privacy).c_str());
      break;
    }
    case VendorOptions::Action::SetPrivacy: {
      if (!wrapper->IsPrivacySupported()) {
        status = reportError("the vendor library's camera has no privacy control");
        break;
      }
      INT32 before = 0;
      const bool hadBefore = SUCCEEDED(wrapper->GetPrivacyStatus(&before));
      const INT32 state = options.privacyOn ? 1 : 0;
      hr = wrapper->SetPrivacyStatus(state);
      if (FAILED(hr)) {
        status =
            reportFailure("IWebcamWrapper::SetPrivacyStatus(" + std::to_string(state) + ")", hr);
        break;
      }
      INT32 after = state;
      if (FAILED(wrapper->GetPrivacyStatus(&after))) after = state;
      if (!context.options.quiet)
        std::fprintf(context.out, "privacy: %s -> %s\n",
                     hadBefore ? privacyText(before).c_str() : "?", privacyText(after).c_str());
      break;
    }
  }
  wrapper->Uninitialize();
  return status;
}

}  // namespace zulcam
