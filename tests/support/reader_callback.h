// A base for source-reader callbacks that live on the stack (tests' and benchmarks'): IUnknown
// answered once, with a true count.
#pragma once

#include <atomic>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf_capture.h>

namespace zul::test {

// The callbacks live on a test's stack: the count starts at 1 (the test's own reference) and the
// object is never deleted. refs() back at 1 shows that every reader let go of it.
class ReaderCallbackBase : public IMFSourceReaderCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMFSourceReaderCallback)) {
      *ppv = static_cast<IMFSourceReaderCallback*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  ULONG refs() const { return refs_.load(); }

 protected:
  ReaderCallbackBase() = default;
  ~ReaderCallbackBase() = default;  // never deleted through the interface

 private:
  std::atomic<ULONG> refs_{1};
};

// What a host does with a frame: locks the sample's first buffer and reads its first byte.
inline HRESULT touchFirstByte(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  DWORD length = 0;
  if (hr = buffer->Lock(&data, nullptr, &length); FAILED(hr)) return hr;
  volatile BYTE first = data[0];
  (void)first;
  return buffer->Unlock();
}

}  // namespace zul::test
