// Reading an input file whole, refusing one larger than a bound, so that no size taken from the
// file itself decides how much memory is used. Every tool on the converter's side reads its
// ELF files and modules through here.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "step_result.h"

// A file's bytes, in memory that the read fills at once: the allocator leaves it uninitialised
// (zeroing took 3.2 M of zelkpack's 52.4 M instructions on the benchmark ELF, callgrind), and
// asks for huge pages for a block of 2 MB or more, aligned to 2 MB, where the file fills them
// whole. Page faults are dear here: the huge pages took zelkpack's own process on the 2.4 MB
// benchmark ELF from 815 to 305 page faults and from 22 to 14 ms of task clock (perf stat
// --no-inherit -r 20, four rounds taking turns on a loaded machine; bench/run_benchmarks.sh 30
// instructions gives the counts). The tail that fills no huge page whole stays on small pages.
template <typename T>
struct FilledByReadAllocator : std::allocator<T> {
  static constexpr size_t HUGE_PAGE = size_t{2} << 20;
  template <typename U>
  struct rebind {
    using other = FilledByReadAllocator<U>;
  };
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  T* allocate(size_t n) {
    size_t size = n * sizeof(T);
    if (size < HUGE_PAGE) return std::allocator<T>::allocate(n);
    void* block = ::operator new(size, std::align_val_t(HUGE_PAGE));
    madvise(block, size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) {
    if (n * sizeof(T) < HUGE_PAGE) std::allocator<T>::deallocate(block, n);
    else ::operator delete(block, std::align_val_t(HUGE_PAGE));
  }
};
using FileBytes = std::vector<char, FilledByReadAllocator<char>>;

// No handset module or program comes near this; a larger file is refused before it is read.
constexpr uint64_t MAX_INPUT_BYTES = 64u << 20;

// How a read of an open stream ended.
enum class StreamEnd { complete, too_large, read_error };

struct StreamBytes {
  FileBytes bytes;  // what was read, at most the limit
  StreamEnd end = StreamEnd::complete;
  int error_number = 0;  // for a read error
};

// The rest of the stream, at most `limit` bytes of it, read in pieces whatever the file claims
// to be (a pipe has no size); `expected`, when known, is read in one request.
StreamBytes read_stream(FILE* stream, uint64_t limit, uint64_t expected = 0);

// The named file's bytes, or "cannot open ...", "... is larger than ..." and the like.
StepResult<FileBytes> read_input_file(const std::string& path, uint64_t limit = MAX_INPUT_BYTES);
