// Host-only test memory that faults when read out of bounds: one writable page with
// an inaccessible page right after it. Data placed at the very end of the first page
// cannot be over-read quietly, and the guard's address is a pointer that must never
// be dereferenced.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace corvane::test {

class guarded_page {
 public:
  guarded_page() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<unsigned char*>(p);
    if (mprotect(base_ + size_, size_, PROT_NONE) != 0) std::abort();
  }
  ~guarded_page() { munmap(base_, 2 * size_); }
  guarded_page(const guarded_page&) = delete;
  guarded_page& operator=(const guarded_page&) = delete;

  // The last `bytes` bytes before the guard (bytes <= one page).
  void* tail(std::size_t bytes) { return base_ + size_ - bytes; }
  // The first byte of the guard: reading it faults.
  const char* guard() const { return reinterpret_cast<const char*>(base_ + size_); }

 private:
  std::size_t size_;
  unsigned char* base_;
};

}  // namespace corvane::test
