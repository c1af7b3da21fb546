// FramePool: a stream's buffers handed out as FrameRefs that find their own way back, whether the
// pool is a virtual camera's rendered buffers or a V4L2 node's driver queue.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "devices/device_model.h"
#include "internal.h"

namespace zul::platform {

// What a stream shares with the frames it handed out. It must be owned by a std::shared_ptr:
// every frame keeps it alive, so a frame may outlive its stream and returnBuffer must cope with a
// stream that has closed.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  virtual ~FramePool();

  // Hands out buffer `slot`, described by `frame`, as *out: a FrameRef that keeps this pool alive
  // and gives the slot back through returnBuffer when its last copy is released. A slot's record
  // is made at its first hand-out and reused afterwards, so a steady stream allocates nothing.
  // S_OK; E_OUTOFMEMORY, with *out untouched and the slot still the caller's. Calls are the
  // stream's to serialise (it hands out under its own lock), and a slot is handed out again only
  // after it came back.
  HRESULT handOut(const FrameBuffer& frame, size_t slot, FrameRef* out);

 protected:
  // Takes back a buffer whose last FrameRef was released, on the thread that released it (any
  // thread, possibly after the stream was destroyed). `exposed`: a consumer may have written into
  // it (FrameRef::exposeForWriting).
  virtual void returnBuffer(size_t slot, bool exposed) = 0;

 private:
  class Handout;
  std::vector<std::unique_ptr<Handout>> handouts_;  // by slot; a null one not handed out yet
};

}  // namespace zul::platform
