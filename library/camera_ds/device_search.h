// The device search: the first video input device whose "FriendlyName" equals a name (without
// regard to case) and which has a "DevicePath".
#pragma once

#include "base/internal.h"

namespace zul {

// One search. The enumerators and the match stay held until the search is destroyed, so that the
// operation that ran it decides when they go (members go in reverse order: the match first, then
// the class enumerator, then the system device enumerator).
class DeviceSearch {
 public:
  enum class Opened { kList, kEmpty, kFailed };

  DeviceSearch() = default;
  ~DeviceSearch();
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;

  // Creates the system device enumerator, then the video input category's enumerator from it.
  // kFailed with the failure in status(), kEmpty when the category has no device.
  Opened open();
  // The HRESULT of the step open() failed at.
  HRESULT status() const { return status_; }
  // After open() failed: true when CreateClassEnumerator (not CoCreateInstance) failed.
  bool classEnumeratorFailed() const { return devEnum_ && !classEnum_; }

  // After a successful open(): resets the list and walks it, one moniker at a time: binds its
  // property bag, reads "FriendlyName" and "DevicePath", and skips a device lacking either or
  // whose name differs (without regard to case). True on a match, whose moniker, property bag and
  // two strings stay held; false when the list ended (status() is the last fetch's result, S_FALSE
  // when it ran out).
  bool find(const WCHAR* friendlyName);

  IMoniker* moniker() const { return moniker_.get(); }
  const WCHAR* friendlyName() const { return name_.bstrVal; }
  const WCHAR* devicePath() const { return path_.bstrVal; }
  // Clears the two VARIANTs and releases the property bag of the match.
  void releaseProperties();
  // Releases the match's moniker.
  void releaseMoniker() { moniker_ = nullptr; }

 private:
  HRESULT status_ = S_OK;
  ComPtr<ICreateDevEnum> devEnum_;
  ComPtr<IEnumMoniker> classEnum_;
  ComPtr<IMoniker> moniker_;
  ComPtr<IPropertyBag> bag_;
  VARIANT name_{};
  VARIANT path_{};
};

}  // namespace zul
