// FramePool: one record per slot, holding its frame's description and the way back.
#include "devices/frame_pool.h"

#include <new>
#include <utility>

namespace zul::platform {

// A slot's frame while it is out. It holds the pool while its frame is referenced and lets go of
// it when the slot has gone back, so that the last frame released after the stream ends the pool.
class FramePool::Handout final : public FrameRef::Holder {
 public:
  explicit Handout(size_t slot) : slot_(slot) {}

  void handOut(const FrameBuffer& described, std::shared_ptr<FramePool> pool) {
    frame = described;
    pool_ = std::move(pool);
  }

 private:
  void lastReferenceReleased() override {
    // Taken out first: once the slot is back, the stream may hand it out again on another thread.
    std::shared_ptr<FramePool> pool = std::move(pool_);
    pool->returnBuffer(slot_, takeExposed());
  }  // the pool's last owner may be this frame: the pool, and this record, go here

  const size_t slot_;
  std::shared_ptr<FramePool> pool_;  // while handed out
};

FramePool::FramePool() = default;
FramePool::~FramePool() = default;

HRESULT FramePool::handOut(const FrameBuffer& frame, size_t slot, FrameRef* out) {
  try {
    if (handouts_.size() <= slot) handouts_.resize(slot + 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!handouts_[slot]) {
    handouts_[slot].reset(new (std::nothrow) Handout(slot));
    if (!handouts_[slot]) return E_OUTOFMEMORY;
  }
  Handout* handout = handouts_[slot].get();
  handout->handOut(frame, shared_from_this());
  *out = FrameRef(handout);
  return S_OK;
}

}  // namespace zul::platform
