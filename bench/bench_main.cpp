#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "bench_data.h"

namespace {
std::atomic<size_t> gAllocated{0};
}

// Counting allocator, so the memory figures are measured rather than derived from the class layout.
void* operator new(std::size_t n) {
    gAllocated.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace quillmark::bench {

size_t AllocatedBytes() {
    return gAllocated.load(std::memory_order_relaxed);
}

} // namespace quillmark::bench

BENCHMARK_MAIN();
