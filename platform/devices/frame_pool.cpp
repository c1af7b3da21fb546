// FramePool: one allocation per handed-out frame, holding its description and the way back.
#include "devices/frame_pool.h"

#include <new>
#include <utility>

namespace zul::platform {

struct FramePool::Handout {
  FrameBuffer frame;
  std::shared_ptr<FramePool> pool;
  size_t slot;

  Handout(const FrameBuffer& f, std::shared_ptr<FramePool> p, size_t s)
      : frame(f), pool(std::move(p)), slot(s) {}
  Handout(const Handout&) = delete;
  Handout& operator=(const Handout&) = delete;
  ~Handout() { pool->returnBuffer(slot); }
};

HRESULT FramePool::handOut(const FrameBuffer& frame, size_t slot, FrameRef* out) {
  std::shared_ptr<Handout> handout;
  try {
    // The allocation comes before the construction, so a failure leaves no Handout to give the
    // slot back.
    handout = std::make_shared<Handout>(frame, shared_from_this(), slot);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *out = FrameRef(handout, &handout->frame);  // aliases the Handout: its release is the return
  return S_OK;
}

}  // namespace zul::platform
