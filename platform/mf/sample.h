// Samples: the recycled ones a source reader delivers (MFCreateSample makes the others).
#pragma once

#include <cstddef>
#include <optional>

#include <zulplatform/com_ptr.h>
#include <zulplatform/mf.h>

#include "internal.h"
#include "mf/attribute_store.h"
#include "objects/recycler.h"

namespace zul::platform {

class Sample;

// A reader's samples. A delivered sample comes back when its last reference is released (by the
// host, on any thread), cleared of its buffers, attributes, time, duration and flags, and is
// delivered again; a sample the host keeps is simply not back, and the pool makes another.
// Samples may outlive the pool: they are deleted when they come back after it.
class SamplePool {
 public:
  // Out of line, where the objects it recycles are complete.
  SamplePool();
  ~SamplePool();

  // Keeps up to `kept` samples that have come back. S_OK; E_OUTOFMEMORY. Once, before take().
  HRESULT init(size_t kept);

  // An empty sample as MFCreateSample makes it, one that came back or a new one. S_OK;
  // E_OUTOFMEMORY; a fault point "MFCreateSample". Thread-safe.
  HRESULT take(IMFSample** out);

  // What a reader puts in a sample it delivers.
  struct Contents {
    ComPtr<IMFMediaBuffer> buffer;  // the one buffer; its reference goes to the sample
    LONGLONG time;
    std::optional<LONGLONG> duration;  // none: left unset
    const AttributeStore::Scalar* attributes;
    size_t attributeCount;
  };
  // A sample as take() gives it, holding `contents`: one lock of the sample and one of its store,
  // where AddBuffer, SetSampleTime, SetSampleDuration and a setter per attribute take one each.
  // take()'s results; on failure the buffer's reference is released.
  HRESULT takeFilled(Contents contents, IMFSample** out);

 private:
  RecyclerOwner<Sample> recycler_;
};

}  // namespace zul::platform
