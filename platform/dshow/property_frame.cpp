// OleCreatePropertyFrame over a presenter that the platform's host chooses. The default presenter
// has no window system to show a frame in: it returns at once.
#include <cstdio>
#include <string>

#include <unistd.h>

#include <zulplatform/com.h>
#include <zulplatform/dshow.h>

#include "faults/faults.h"
#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

std::string narrow(const WCHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text)
    out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// Without a terminal nobody could close a frame: show nothing. With one, say what the frame would
// show on standard error; nothing waits for input.
HRESULT defaultPresenter(void*, LPCOLESTR caption, ULONG objectCount, LPUNKNOWN*, ULONG pageCount,
                         const CLSID* pages) {
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return S_OK;
  std::fprintf(stderr, "Property frame \"%s\": %u object(s), %u page(s)", narrow(caption).c_str(),
               objectCount, pageCount);
  for (ULONG i = 0; i < pageCount; ++i) {
    WCHAR text[39];
    StringFromGUID2(pages[i], text, 39);
    std::fprintf(stderr, " %s", narrow(text).c_str());
  }
  std::fprintf(stderr, "\n");
  return S_OK;
}

struct Presenter {
  PROPERTY_FRAME_PRESENTER function;
  void* context;
};
Mutex gPresenterMutex;
Presenter gPresenter ZUL_GUARDED_BY(gPresenterMutex){defaultPresenter, nullptr};

Presenter currentPresenter() {
  MutexLock lock(gPresenterMutex);
  return gPresenter;
}

}  // namespace
}  // namespace zul::platform

// Installs the presenter that OleCreatePropertyFrame calls (null: the default). Any thread; a
// frame already open keeps the presenter it started with.
extern "C" void PlatformSetPropertyFramePresenter(PROPERTY_FRAME_PRESENTER presenter,
                                                  void* context) {
  using namespace zul::platform;
  MutexLock lock(gPresenterMutex);
  gPresenter =
      presenter != nullptr ? Presenter{presenter, context} : Presenter{defaultPresenter, nullptr};
}

// Fault point "OleCreatePropertyFrame" (by caption, which for a capture filter is the camera's
// name). Shows the pages of the objects in a modal frame through the installed presenter and
// returns its result when the frame is closed. The owner window, position, locale and reserved
// arguments are accepted and not used.
//   E_POINTER     cObjects > 0 with ppUnk null, or cPages > 0 with pPageClsID null
//   E_INVALIDARG  dwReserved or pvReserved not 0
//   otherwise the presenter's result (the default: S_OK)
// Context: the calling thread, which the presenter blocks until the frame is closed.
HRESULT OleCreatePropertyFrame(HWND, UINT, UINT, LPCOLESTR lpszCaption, ULONG cObjects,
                               LPUNKNOWN* ppUnk, ULONG cPages, LPCLSID pPageClsID, LCID,
                               DWORD dwReserved, LPVOID pvReserved) {
  if (const HRESULT fault = zul::platform::injectedFault("OleCreatePropertyFrame", lpszCaption);
      FAILED(fault))
    return fault;
  if ((cObjects > 0 && ppUnk == nullptr) || (cPages > 0 && pPageClsID == nullptr)) return E_POINTER;
  if (dwReserved != 0 || pvReserved != nullptr) return E_INVALIDARG;
  const zul::platform::Presenter presenter = zul::platform::currentPresenter();
  return presenter.function(presenter.context, lpszCaption, cObjects, ppUnk, cPages, pPageClsID);
}
