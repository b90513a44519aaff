// Windows only: memory that the system allocated with LocalAlloc (security
// descriptors, SID strings, formatted texts), freed with LocalFree when the
// owner goes.
#ifndef OSTRELAY_PLATFORM_WINDOWS_LOCAL_H_
#define OSTRELAY_PLATFORM_WINDOWS_LOCAL_H_

#include <windows.h>

namespace ostrelay::platform {

template <typename T>
class LocalBlock {
 public:
  LocalBlock() = default;
  explicit LocalBlock(T* p) : p_(p) {}
  ~LocalBlock() {
    if (p_ != nullptr) ::LocalFree(p_);
  }
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;

  T* get() const { return p_; }
  // For a call that fills in the pointer; frees what was held.
  T** out() {
    if (p_ != nullptr) ::LocalFree(p_);
    p_ = nullptr;
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace ostrelay::platform

#endif  // OSTRELAY_PLATFORM_WINDOWS_LOCAL_H_
