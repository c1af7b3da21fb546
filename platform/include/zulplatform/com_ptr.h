// ComPtr: an owning smart pointer for COM interfaces (one reference per non-null pointer). It
// names no type of the platform, so the library's Windows build uses it over the SDK's interfaces.
#pragma once

#include <cstddef>
#include <utility>

#if defined(_WIN32)
// The IID of an SDK interface, which the Windows compilers know (__uuidof). On Linux the
// platform's types.h defines comIidOf over its interface table.
template <class Interface>
const IID& comIidOf(Interface*) {
  return __uuidof(Interface);
}
#endif

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): `ComPtr<T> p = nullptr;`
  // Takes a new reference on p.
  explicit ComPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.ptr_) {}
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  // Adopts a reference the caller already owns.
  static ComPtr attach(T* p) {
    ComPtr result;
    result.ptr_ = p;
    return result;
  }
  // Gives up ownership without releasing.
  [[nodiscard]] T* detach() { return std::exchange(ptr_, nullptr); }

  void reset() {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  void swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // For out-parameters: releases what is held and returns the slot to fill.
  T** put() {
    reset();
    return &ptr_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  // Typed QueryInterface (comIidOf(U*) gives U's IID); E_POINTER when this pointer is null.
  template <class U>
  auto as(ComPtr<U>* out) const {
    const auto& iid = comIidOf(static_cast<U*>(nullptr));
    using Result = decltype(ptr_->QueryInterface(iid, out->putVoid()));
    if (!ptr_) return static_cast<Result>(0x80004003);  // E_POINTER
    return ptr_->QueryInterface(iid, out->putVoid());
  }
  // Hands out a new reference.
  T* copy() const {
    if (ptr_) ptr_->AddRef();
    return ptr_;
  }

 private:
  T* ptr_ = nullptr;
};
