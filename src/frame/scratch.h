// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// Scratch arrays of plain records, obtained in a call and released when the
// owning object goes out of scope. Allocation never throws: reset() tells whether
// the memory was obtained, so each routine decides what to do without it.
// (The library's own holder rather than std::vector: instantiations of the
// standard containers would carry default visibility into the export table.)
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

namespace vestrano {
namespace {

template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable<T>::value, "scratch holds plain records");

 public:
  Scratch() noexcept = default;
  ~Scratch() { std::free(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Releases what is held and obtains n records, left unset (every user
  // writes a record before it reads it); false when they could not be obtained.
  bool reset(std::size_t n) noexcept { return obtain(n, false); }

  // The same with every record zeroed.
  bool reset_zeroed(std::size_t n) noexcept { return obtain(n, true); }

  std::size_t size() const { return n_; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }

 private:
  bool obtain(std::size_t n, bool zeroed) noexcept {
    std::free(p_);
    p_ = nullptr;
    n_ = 0;
    if (n == 0) return true;
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) return false;
    p_ = static_cast<T*>(zeroed ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T)));
    if (p_ == nullptr) return false;
    n_ = n;
    return true;
  }

  T* p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace
}  // namespace vestrano
