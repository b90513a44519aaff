// Windows only: what the system hands out and must be given back, each
// given back when its owner goes. Handle (CloseHandle; null and
// INVALID_HANDLE_VALUE both mean none), FindHandle (FindClose), RegistryKey
// (RegCloseKey) and LocalBlock (memory the system allocated with
// LocalAlloc: security descriptors, SID strings, formatted texts).
#ifndef OSTRELAY_PLATFORM_WINDOWS_OWNED_H_
#define OSTRELAY_PLATFORM_WINDOWS_OWNED_H_

#include <windows.h>

#include <utility>

namespace ostrelay::platform {

template <typename T, typename Free>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  ~Owned() { reset(); }
  Owned(Owned&& other) noexcept : value_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  T get() const { return value_; }
  bool valid() const { return Free::Valid(value_); }
  // Gives up ownership.
  T release() { return std::exchange(value_, Free::None()); }
  void reset(T value = Free::None()) {
    if (Free::Valid(value_)) Free::Give(value_);
    value_ = value;
  }
  // For a call that fills in the value; gives back what was held.
  T* out() {
    reset();
    return &value_;
  }

 private:
  T value_ = Free::None();
};

struct CloseHandleFree {
  static HANDLE None() { return nullptr; }
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Give(HANDLE h) { ::CloseHandle(h); }
};
using Handle = Owned<HANDLE, CloseHandleFree>;

struct FindCloseFree {
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Give(HANDLE h) { ::FindClose(h); }
};
using FindHandle = Owned<HANDLE, FindCloseFree>;

struct RegCloseKeyFree {
  static HKEY None() { return nullptr; }
  static bool Valid(HKEY key) { return key != nullptr; }
  static void Give(HKEY key) { ::RegCloseKey(key); }
};
using RegistryKey = Owned<HKEY, RegCloseKeyFree>;

template <typename T>
struct LocalFreeFree {
  static T* None() { return nullptr; }
  static bool Valid(T* p) { return p != nullptr; }
  static void Give(T* p) { ::LocalFree(p); }
};
template <typename T>
using LocalBlock = Owned<T*, LocalFreeFree<T>>;

}  // namespace ostrelay::platform

#endif  // OSTRELAY_PLATFORM_WINDOWS_OWNED_H_
