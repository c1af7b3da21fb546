// Samples: an attribute store with an ordered list of media buffers, a time, a duration, flags.
#include "mf/sample.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>

#include "faults/faults.h"
#include "mf/attribute_store.h"
#include "mf/media_buffer.h"
#include "sync/mutex.h"

namespace zul::platform {
namespace {

// Copies the current data of `buffers` one after another into `destination`, which holds at
// least their total length.
HRESULT gather(const std::vector<ComPtr<IMFMediaBuffer>>& buffers, BYTE* destination) {
  for (const auto& buffer : buffers) {
    BYTE* data = nullptr;
    DWORD length = 0;
    HRESULT hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    if (length) std::memcpy(destination, data, length);
    destination += length;
    buffer->Unlock();
  }
  return S_OK;
}

}  // namespace

// Every method is safe to call from any thread. A sample of a SamplePool goes back to it on its
// last Release instead of being deleted.
class Sample final : public Attributes<IMFSample> {
 public:
  Sample() = default;
  explicit Sample(Recycler<Sample>* home) : home_(home) {}

  // A sample that came back, handed out again.
  void reuse() { reusedWithCountOne(); }

  void fill(SamplePool::Contents& contents) {
    {
      MutexLock lock(mutex_);
      buffers_.push_back(std::move(contents.buffer));
      time_ = contents.time;
      duration_ = contents.duration;
    }
    store().setScalars(contents.attributes, contents.attributeCount);
  }

  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) override {
    if (!pdwSampleFlags) return E_POINTER;
    MutexLock lock(mutex_);
    *pdwSampleFlags = flags_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) override {
    MutexLock lock(mutex_);
    flags_ = dwSampleFlags;
    return S_OK;
  }

  // GetSampleTime: MF_E_NO_SAMPLE_TIMESTAMP until SetSampleTime.
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override {
    if (!phnsSampleTime) return E_POINTER;
    MutexLock lock(mutex_);
    return readTime(time_, MF_E_NO_SAMPLE_TIMESTAMP, phnsSampleTime);
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override {
    MutexLock lock(mutex_);
    time_ = hnsSampleTime;
    return S_OK;
  }

  // GetSampleDuration: MF_E_NO_SAMPLE_DURATION until SetSampleDuration.
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) override {
    if (!phnsSampleDuration) return E_POINTER;
    MutexLock lock(mutex_);
    return readTime(duration_, MF_E_NO_SAMPLE_DURATION, phnsSampleDuration);
  }
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) override {
    MutexLock lock(mutex_);
    duration_ = hnsSampleDuration;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override {
    if (!pdwBufferCount) return E_POINTER;
    MutexLock lock(mutex_);
    *pdwBufferCount = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }

  // GetBufferByIndex: a new reference on the buffer; E_INVALIDARG past the end.
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    MutexLock lock(mutex_);
    if (dwIndex >= buffers_.size()) return E_INVALIDARG;
    *ppBuffer = buffers_[dwIndex].copy();
    return S_OK;
  }

  // ConvertToContiguousBuffer: with one buffer, that buffer; with several, a new flat buffer
  // holding their data one after another, which then replaces them in the sample. E_UNEXPECTED
  // for a sample without buffers. ppBuffer may be null.
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
    MutexLock lock(mutex_);
    if (buffers_.empty()) return E_UNEXPECTED;
    if (buffers_.size() > 1) {
      DWORD total = 0;
      HRESULT hr = totalLength(&total);
      if (FAILED(hr)) return hr;
      ComPtr<IMFMediaBuffer> joined;
      hr = createMemoryBuffer(total, joined.put());
      if (FAILED(hr)) return hr;
      hr = copyInto(joined.get(), total);
      if (FAILED(hr)) return hr;
      buffers_.clear();
      buffers_.push_back(std::move(joined));
    }
    if (ppBuffer) *ppBuffer = buffers_.front().copy();
    return S_OK;
  }

  // AddBuffer: appends the buffer, holding a reference on it.
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    MutexLock lock(mutex_);
    buffers_.emplace_back(pBuffer);
    return S_OK;
  }

  // RemoveBufferByIndex: E_INVALIDARG past the end.
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) override {
    ComPtr<IMFMediaBuffer> removed;  // released after the lock is dropped
    MutexLock lock(mutex_);
    if (dwIndex >= buffers_.size()) return E_INVALIDARG;
    removed = std::move(buffers_[dwIndex]);
    buffers_.erase(buffers_.begin() + dwIndex);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
    std::vector<ComPtr<IMFMediaBuffer>> removed;
    MutexLock lock(mutex_);
    removed.swap(buffers_);
    return S_OK;
  }

  // GetTotalLength: the sum of the buffers' current lengths.
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) override {
    if (!pcbTotalLength) return E_POINTER;
    MutexLock lock(mutex_);
    return totalLength(pcbTotalLength);
  }

  // CopyToBuffer: the buffers' data one after another into pBuffer, whose current length
  // becomes the total. MF_E_BUFFERTOOSMALL when its maximum length is smaller.
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    MutexLock lock(mutex_);
    DWORD total = 0;
    const HRESULT hr = totalLength(&total);
    if (FAILED(hr)) return hr;
    return copyInto(pBuffer, total);
  }

 protected:
  // A pooled sample goes back to its pool as a new one is: no attributes, buffers, time,
  // duration or flags. Its buffers are released here (pooled ones go back to theirs); the
  // vectors keep their capacity, so the next frame's sample allocates nothing. At count 0 no
  // other thread can reach the sample (the count's release ordered their accesses before this),
  // so its locks are not taken.
  void lastReleased() ZUL_NO_THREAD_SAFETY_ANALYSIS override {
    if (home_ == nullptr) {
      delete this;
      return;
    }
    const bool reusable = store().clearForReuse();
    flags_ = 0;
    time_.reset();
    duration_.reset();
    while (!buffers_.empty()) buffers_.pop_back();
    keptForReuse();
    home_->giveBack(this, reusable);
  }

 private:
  // A time or duration (read under mutex_) into *out: `unset` until it was set.
  static HRESULT readTime(const std::optional<LONGLONG>& value, HRESULT unset, LONGLONG* out) {
    if (!value) return unset;
    *out = *value;
    return S_OK;
  }

  // The buffers' data one after another into `target`, whose current length becomes `total`
  // (their total length). MF_E_BUFFERTOOSMALL when its maximum length is smaller.
  HRESULT copyInto(IMFMediaBuffer* target, DWORD total) ZUL_REQUIRES(mutex_) {
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    HRESULT hr = target->Lock(&data, &maxLength, nullptr);
    if (FAILED(hr)) return hr;
    if (maxLength < total) {
      target->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    hr = gather(buffers_, data);
    target->Unlock();
    if (FAILED(hr)) return hr;
    return target->SetCurrentLength(total);
  }

  HRESULT totalLength(DWORD* total) const ZUL_REQUIRES(mutex_) {
    UINT64 sum = 0;
    for (const auto& buffer : buffers_) {
      DWORD length = 0;
      const HRESULT hr = buffer->GetCurrentLength(&length);
      if (FAILED(hr)) return hr;
      sum += length;
    }
    if (sum > 0xFFFFFFFFu) return E_INVALIDARG;
    *total = static_cast<DWORD>(sum);
    return S_OK;
  }

  Mutex mutex_;
  std::vector<ComPtr<IMFMediaBuffer>> buffers_ ZUL_GUARDED_BY(mutex_);
  DWORD flags_ ZUL_GUARDED_BY(mutex_) = 0;
  std::optional<LONGLONG> time_ ZUL_GUARDED_BY(mutex_);
  std::optional<LONGLONG> duration_ ZUL_GUARDED_BY(mutex_);
  Recycler<Sample>* const home_ = nullptr;  // the pool it goes back to, if any
};

SamplePool::SamplePool() = default;
SamplePool::~SamplePool() = default;

HRESULT SamplePool::init(size_t kept) { return recycler_.create(kept); }

namespace {

// take() and takeFilled() in one body, inlined into both: a delivered frame takes its sample here.
inline HRESULT takeSample(Recycler<Sample>* recycler, Sample** out) {
  if (const HRESULT hr = injectedFault("MFCreateSample"); FAILED(hr)) return hr;
  if (Sample* kept = recycler->take()) {
    kept->reuse();
    *out = kept;
    return S_OK;
  }
  auto* sample = new (std::nothrow) Sample(recycler);
  if (sample == nullptr) return E_OUTOFMEMORY;
  recycler->adopt();
  *out = sample;
  return S_OK;
}

}  // namespace

HRESULT SamplePool::take(IMFSample** out) {
  Sample* taken = nullptr;
  if (const HRESULT hr = takeSample(recycler_.get(), &taken); FAILED(hr)) return hr;
  *out = taken;
  return S_OK;
}

HRESULT SamplePool::takeFilled(Contents contents, IMFSample** out) {
  Sample* taken = nullptr;
  if (const HRESULT hr = takeSample(recycler_.get(), &taken); FAILED(hr)) return hr;
  taken->fill(contents);
  *out = taken;
  return S_OK;
}

}  // namespace zul::platform

// MFCreateSample: an empty sample (no buffers, no time, no duration, flags 0). E_POINTER for a
// null out-pointer; a fault point "MFCreateSample" can make it fail.
HRESULT MFCreateSample(IMFSample** ppIMFSample) {
  if (!ppIMFSample) return E_POINTER;
  if (const HRESULT hr = zul::platform::injectedFault("MFCreateSample"); FAILED(hr)) return hr;
  auto* sample = new (std::nothrow) zul::platform::Sample();
  if (!sample) return E_OUTOFMEMORY;
  *ppIMFSample = sample;
  return S_OK;
}
