// Samples: the recycled ones a source reader delivers (MFCreateSample makes the others).
#pragma once

#include <cstddef>

#include <zulplatform/mf.h>

#include "internal.h"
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

 private:
  RecyclerOwner<Sample> recycler_;
};

}  // namespace zul::platform
