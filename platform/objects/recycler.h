// Recycler: objects that their last Release gives back for reuse, so that a steady stream of them
// (a reader's samples and media buffers) allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <vector>

#include <zulplatform/types.h>

#include "internal.h"
#include "sync/mutex.h"

namespace zul::platform {

// A free list of T objects (an Object<...> class), shared by the owner that hands them out and by
// every object out: one reference for the owner and one for each object out, so an object that
// outlives its owner still comes back safely, and is then deleted. T's lastReleased() clears the
// object and calls giveBack(this); the owner takes a kept object (take) or makes a new one and
// adopts it (adopt) before handing it out with count 1.
//
// Thread-safe: objects come back on whichever thread releases them.
template <class T>
class Recycler {
 public:
  // A recycler keeping up to `kept` objects, with the owner's reference; null without memory.
  static Recycler* create(size_t kept) {
    auto* recycler = new (std::nothrow) Recycler();
    if (recycler == nullptr) return nullptr;
    try {
      MutexLock lock(recycler->mutex_);  // not shared yet; taken for the analysis's sake
      recycler->free_.reserve(kept);    // so that giving back never allocates
    } catch (const std::bad_alloc&) {
      delete recycler;
      return nullptr;
    }
    return recycler;
  }

  Recycler(const Recycler&) = delete;
  Recycler& operator=(const Recycler&) = delete;

  // A kept object for the owner to hand out, or null when none is kept. It holds a reference on
  // the recycler until it comes back.
  T* take() {
    T* object = nullptr;
    {
      MutexLock lock(mutex_);
      if (free_.empty()) return nullptr;
      object = free_.back();
      free_.pop_back();
    }
    references_.fetch_add(1, std::memory_order_relaxed);
    return object;
  }

  // A new object that the owner hands out: it holds a reference as a taken one does.
  void adopt() { references_.fetch_add(1, std::memory_order_relaxed); }

  // From an object's last Release: kept for take() when `reusable` (it has been cleared) and the
  // owner is still there and fewer than `kept` are kept; deleted otherwise. Drops the object's
  // reference, which may be the last.
  void giveBack(T* object, bool reusable) {
    bool kept = false;
    if (reusable) {
      MutexLock lock(mutex_);
      if (!orphaned_ && free_.size() < free_.capacity()) {
        free_.push_back(object);
        kept = true;
      }
    }
    if (!kept) delete object;
    release();
  }

  // The owner's end: the kept objects are deleted, those still out will be when they come back,
  // and the last of them deletes the recycler.
  void orphan() {
    std::vector<T*> kept;
    {
      MutexLock lock(mutex_);
      orphaned_ = true;
      kept.swap(free_);
    }
    for (T* object : kept) delete object;
    release();
  }

 private:
  Recycler() = default;
  ~Recycler() = default;  // every object has come back and been deleted

  void release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  Mutex mutex_;  // a leaf: objects are deleted with it released
  std::vector<T*> free_ ZUL_GUARDED_BY(mutex_);  // its capacity is how many are kept
  bool orphaned_ ZUL_GUARDED_BY(mutex_) = false;
  std::atomic<LONG> references_{1};
};

// The owner's reference to a recycler: made by create(), orphaned when the owner goes.
template <class T>
class RecyclerOwner {
 public:
  RecyclerOwner() = default;
  ~RecyclerOwner() {
    if (recycler_ != nullptr) recycler_->orphan();
  }
  RecyclerOwner(const RecyclerOwner&) = delete;
  RecyclerOwner& operator=(const RecyclerOwner&) = delete;

  // Keeps up to `kept` objects. S_OK; E_OUTOFMEMORY. Once, before the rest.
  HRESULT create(size_t kept) {
    recycler_ = Recycler<T>::create(kept);
    return recycler_ != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  Recycler<T>* get() const { return recycler_; }
  Recycler<T>* operator->() const { return recycler_; }

 private:
  Recycler<T>* recycler_ = nullptr;
};

}  // namespace zul::platform
