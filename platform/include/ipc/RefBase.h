// Intrusive reference counting: objects derive from RefBase and are held
// through the strong pointer sp<T>. The object is deleted when its last
// strong reference goes. Counting is atomic, so references may be passed
// between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ipc {

// Protected and virtual on purpose: only decStrong() deletes, through the
// base, so the destructor must dispatch; nobody else may delete.
class RefBase {  // NOLINT(cppcoreguidelines-virtual-class-destructor)
 public:
  // `id` identifies the holder; it is for debugging only and may be null.
  void incStrong(const void* id) const;
  void decStrong(const void* id) const;  // deletes the object at zero
  int32_t getStrongCount() const;

  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;

 protected:
  RefBase() = default;
  virtual ~RefBase() = default;

 private:
  mutable std::atomic<int32_t> strong_{0};
};

template <typename T>
class sp {
 public:
  sp() = default;
  sp(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): sp<T> p = nullptr
  // Explicit: taking a raw pointer into counted ownership must be visible.
  explicit sp(T* object) : object_(object) { acquire(); }
  sp(const sp& other) : object_(other.object_) { acquire(); }
  sp(sp&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  // Implicit, as for raw pointers: an sp<Derived> is an sp<Base>.
  template <typename U>
  sp(const sp<U>& other) : object_(other.get()) {  // NOLINT(google-explicit-constructor)
    acquire();
  }
  ~sp() { release(); }

  // Copy and swap: assigning a pointer to itself takes a reference first.
  sp& operator=(const sp& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    sp copy(other);
    swap(copy);
    return *this;
  }
  sp& operator=(sp&& other) noexcept {
    sp moved(std::move(other));
    swap(moved);
    return *this;
  }
  sp& operator=(std::nullptr_t) {
    clear();
    return *this;
  }

  void clear() {
    release();
    object_ = nullptr;
  }
  void swap(sp& other) noexcept { std::swap(object_, other.object_); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  template <typename U>
  bool operator==(const sp<U>& other) const {
    return object_ == other.get();
  }
  template <typename U>
  bool operator!=(const sp<U>& other) const {
    return object_ != other.get();
  }
  bool operator==(std::nullptr_t) const { return object_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return object_ != nullptr; }
  bool operator==(const T* other) const { return object_ == other; }
  bool operator!=(const T* other) const { return object_ != other; }

 private:
  void acquire() {
    if (object_) object_->incStrong(this);
  }
  void release() {
    if (object_) object_->decStrong(this);
  }

  T* object_ = nullptr;
};

// Makes a new object held by a strong pointer.
template <typename T, typename... Args>
sp<T> make(Args&&... args) {
  return sp<T>(new T(std::forward<Args>(args)...));
}

}  // namespace ipc
