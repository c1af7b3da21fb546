// CMFCameraSource: device set-up, the native-type scan and format choice, and frame delivery.
#include "camera_mf/camera_source.h"

#include "base/trace.h"
#include "camera_mf/video_subtype_names.h"

namespace zul {
namespace {

constexpr char kTraceSource[] = "libzulcameramf";
constexpr size_t kLineCapacity = 260;

}  // namespace

CMFCameraSource::CMFCameraSource() { InitializeCriticalSection(&lock_); }

CMFCameraSource::~CMFCameraSource() {
  // The owner has released the reader (it holds this object, so no reader is left here); the
  // link may remain after a SetDevice that failed before it created the reader. Nothing else can
  // hold the lock now; it is taken so that the release runs as everywhere else.
  EnterCriticalSection(&lock_);
  releaseReaderLocked();
  LeaveCriticalSection(&lock_);
  DeleteCriticalSection(&lock_);
}

// IUnknown and IMFSourceReaderCallback give this object (with a reference); anything else
// E_NOINTERFACE and null; E_POINTER for a null ppv. Thread-safe.
HRESULT STDMETHODCALLTYPE CMFCameraSource::QueryInterface(REFIID riid, void** ppv) {
  static const QITAB kInterfaces[] = {
      QITABENT(CMFCameraSource, IMFSourceReaderCallback),
      {nullptr, 0},
  };
  return QISearch(this, kInterfaces, riid, ppv);
}

void CMFCameraSource::configure(INT32 width, INT32 height, SampleCallback callback) {
  requestedWidth_ = width;
  requestedHeight_ = height;
  sampleCallback_ = callback;
  configured_ = TRUE;
}

void CMFCameraSource::releaseReader() {
  EnterCriticalSection(&lock_);
  releaseReaderLocked();
  LeaveCriticalSection(&lock_);
}

void CMFCameraSource::releaseReaderLocked() {
  if (reader_) {
    readerGeneration_.fetch_add(1, std::memory_order_acq_rel);
    // reader_ is empty before the release runs; the release never waits for a delivery (one may
    // be waiting for this lock).
    ComPtr<IMFSourceReader> reader = std::move(reader_);
  }
  CoTaskMemFree(symbolicLink_);
  symbolicLink_ = nullptr;
  symbolicLinkLength_ = 0;
}

HRESULT CMFCameraSource::requestFrame() {
  return reader_->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr,
                             nullptr);
}

// Opens the device, creates an asynchronous reader with this object as its callback, traces
// every native type it examines, chooses the first YUY2 type of exactly the requested size (else
// asks the reader for RGB32 at that size) and requests the first frame. The whole runs under the
// source lock, so the first delivery waits until it has returned. A reader and link from an
// earlier SetDevice are released first. Results: S_OK (frames are coming); 0x8007139F when the
// owner has not configured the object; E_POINTER for a null device; otherwise the failing
// platform call's HRESULT (activation, link, attribute store, reader creation, the format's
// SetCurrentMediaType or MFCreateMediaType, the first ReadSample). A failure after the reader was
// created leaves the reader and link in place, with no read outstanding, until the owner stops.
// Called on the owner's (host's) thread.
HRESULT CMFCameraSource::SetDevice(IMFActivate* device) {
  if (!configured_) return kNotInitialized;
  if (device == nullptr) return E_POINTER;
  EnterCriticalSection(&lock_);
  releaseReaderLocked();

  HRESULT hr;
  {
    // Released before the lock is left, the source first (the reader keeps its own).
    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFMediaSource> source;
    hr = device->ActivateObject(IID_IMFMediaSource, source.putVoid());
    if (SUCCEEDED(hr))
      hr = device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                      &symbolicLink_, &symbolicLinkLength_);
    if (SUCCEEDED(hr)) hr = MFCreateAttributes(attributes.put(), 2);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    if (SUCCEEDED(hr))
      hr = attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, static_cast<IUnknown*>(this));
    if (SUCCEEDED(hr)) {
      hr = MFCreateSourceReaderFromMediaSource(source.get(), attributes.get(), reader_.put());
      if (SUCCEEDED(hr)) readerGeneration_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (SUCCEEDED(hr)) hr = chooseFormat();
    if (SUCCEEDED(hr)) hr = requestFrame();
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

// With the source lock held and a reader: the scan of the native types and the format choice.
HRESULT CMFCameraSource::chooseFormat() {
  NativeTypeValues values;
  values.stride = lastStride_;
  for (DWORD k = 0;; ++k) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader_->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, k, type.put())))
      break;
    int row = -1;
    const HRESULT latest = ExamineNativeType(type.get(), &row, &values);
    if (row >= 0) {
      lastStride_ = values.stride;
      if (trace::VerboseEnabled()) {
        WCHAR line[kLineCapacity] = {};
        // A line that does not fit is cut to 259 characters and still written.
        StringCchPrintfW(
            line, kLineCapacity,
            ZULCAMERA_TEXT("Native(j,k):(%d,%d) %s, W: %d, H: %d, Stride: %d, F.Rate: %d:%d, ")
                ZULCAMERA_TEXT("PAR: %d:%d"),
            static_cast<int>(k), row, VideoSubtypeNames[row].name, values.width, values.height,
            lastStride_, values.fpsNumerator, values.fpsDenominator, values.parNumerator,
            values.parDenominator);
        TraceMessage(kTraceSource, "CMFCameraSource::SetDevice", line);
      }
      if (row == kYuy2Row && values.width == requestedWidth_ && values.height == requestedHeight_) {
        return reader_->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr,
                                            type.get());
      }
    }
    if (latest == MF_E_NO_MORE_TYPES || latest == MF_E_INVALIDSTREAMNUMBER) break;
  }

  // No native YUY2 type of the size: RGB32 at that size, converted by the reader.
  ComPtr<IMFMediaType> rgb;
  HRESULT hr = MFCreateMediaType(rgb.put());
  if (FAILED(hr)) return hr;
  rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
  rgb->SetUINT64(MF_MT_FRAME_SIZE,
                 (static_cast<UINT64>(static_cast<UINT32>(requestedWidth_)) << 32) |
                     static_cast<UINT32>(requestedHeight_));
  return reader_->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, rgb.get());
}

// Delivers one completed read: under the source lock, hands the five arguments to the host's
// SampleCallback (or, without one, takes the status as the result) and, after a frame the callback
// accepted, requests the next one — unless the reader was released meanwhile (StopCapture, also
// from inside the callback). When that request fails, reading ends there: the callback is called
// once more with the request's failure, MF_SOURCE_READERF_ERROR and no sample, so the host learns
// that no frame will follow. A failed read is not requested again (the reader has reported the end
// of its reading with it). A completion of a reader that was already released when it arrived is
// not handed to the host: after StopCapture has returned no frame reaches the callback. Returns
// the result to the reader. Called on the reader's delivery thread.
HRESULT STDMETHODCALLTYPE CMFCameraSource::OnReadSample(HRESULT hrStatus, DWORD dwStreamIndex,
                                                        DWORD dwStreamFlags, LONGLONG llTimestamp,
                                                        IMFSample* pSample) {
  const unsigned generation = readerGeneration_.load(std::memory_order_acquire);
  EnterCriticalSection(&lock_);
  HRESULT result = hrStatus;
  if (reader_ && generation == readerGeneration_.load(std::memory_order_acquire)) {
    if (sampleCallback_ != nullptr)
      result = sampleCallback_(hrStatus, dwStreamIndex, dwStreamFlags, llTimestamp, pSample);
    if (SUCCEEDED(hrStatus) && SUCCEEDED(result) && reader_ &&
        generation == readerGeneration_.load(std::memory_order_acquire)) {
      result = requestFrame();
      if (FAILED(result) && sampleCallback_ != nullptr)
        sampleCallback_(result, dwStreamIndex, MF_SOURCE_READERF_ERROR, 0, nullptr);
    }
  }
  LeaveCriticalSection(&lock_);
  return result;
}

// Does nothing; S_OK. Takes no lock.
HRESULT STDMETHODCALLTYPE CMFCameraSource::OnFlush(DWORD) { return S_OK; }

// Does nothing; S_OK. Takes no lock.
HRESULT STDMETHODCALLTYPE CMFCameraSource::OnEvent(DWORD, IMFMediaEvent*) { return S_OK; }

}  // namespace zul
