#include "sys/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// glibc maps the heaps of threads past the first at multiples of their
// largest size.
constexpr std::uintptr_t kThreadHeap = std::uintptr_t{64} << 20;

// A mapping's length: whole huge pages, so that none of it is left on small
// ones; whole small pages for one smaller than a huge page, which could not
// have one anyway.
std::size_t MappedLength(std::size_t bytes) {
    const std::size_t page = bytes < kHugePage ? 4096 : kHugePage;
    return (bytes + page - 1) & ~(page - 1);
}

// Each time the heap grows it grows by this much more than asked: the
// advice for it comes after the chunk that made it grow, so only that
// chunk's few nodes miss it.
constexpr int kGrowth = 64 << 20;
// Below this the tree fits in the TLB's reach anyway, and a huge page
// would only make a small run's memory larger.
constexpr std::uintptr_t kWorthIt = std::uintptr_t{16} << 20;

std::uintptr_t heap_start = 0;
std::uintptr_t advised_to = 0;

// A chunk makes at most 32,768 nodes of 32 bytes: 1 MiB. Faulted in a
// huge page at a time.
constexpr std::uintptr_t kFaultAhead = std::uintptr_t{2} << 20;
std::uintptr_t present_to = 0;
bool can_populate = true;

// Under a limit on the address space the heap grows only by what it is
// asked for: a larger step can fail where the node still fits, and once
// threads exist glibc then serves each node from a page of its own.
bool AddressSpaceLimited() {
    struct rlimit limit {};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace

// mimalloc's, when it is linked in; glibc has none.
extern "C" int mi_version(void) __attribute__((weak));

bool GlibcHeap() {
    static const bool glibc = mi_version == nullptr;
    return glibc;
}

void AdviseHugePages() {
    if (!GlibcHeap()) return;
    char* const end = static_cast<char*>(sbrk(0));
    const auto top = reinterpret_cast<std::uintptr_t>(end);
    if (top == ~std::uintptr_t{0}) return;
    if (heap_start == 0) {
        heap_start = top;
        advised_to = top;
        if (!AddressSpaceLimited()) (void)mallopt(M_TOP_PAD, kGrowth);
        return;
    }
    if (top - heap_start < kWorthIt || top <= advised_to) return;
    const std::uintptr_t from = (advised_to + kHugePage - 1) & ~(kHugePage - 1);
    if (top > from) (void)madvise(end - (top - from), top - from, MADV_HUGEPAGE);  // only advice
    advised_to = top;
}

void AdviseHugePagesOfThreadHeap() {
    if (!GlibcHeap()) return;
    thread_local std::uintptr_t advised = 0;
    char* const probe = static_cast<char*>(std::malloc(1));
    if (probe == nullptr) return;
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    const std::uintptr_t base = at & ~(kThreadHeap - 1);
    // Below the break is the first thread's heap, which AdviseHugePages
    // advises as it grows.
    if (at >= reinterpret_cast<std::uintptr_t>(sbrk(0)) && base != advised) {
        advised = base;
        (void)madvise(probe - (at - base), kThreadHeap, MADV_HUGEPAGE);  // only advice
    }
    std::free(probe);
}

void FaultInHeapAhead() {
    if (!GlibcHeap()) return;
#ifdef MADV_POPULATE_WRITE
    if (!can_populate || advised_to == 0) return;
    char* const heap_end = static_cast<char*>(sbrk(0));
    const auto end = reinterpret_cast<std::uintptr_t>(heap_end);
    if (end == ~std::uintptr_t{0}) return;
    // The top chunk, from which the next nodes come, runs to the heap's end.
    const struct mallinfo2 info = mallinfo2();
    const std::uintptr_t next = end - info.keepcost;
    const std::uintptr_t from = std::max(present_to, next & ~std::uintptr_t{4095});
    const std::uintptr_t to = std::min(end, (next + kFaultAhead + kHugePage - 1) & ~(kHugePage - 1));
    if (from >= to) return;
    if (madvise(heap_end - (end - from), to - from, MADV_POPULATE_WRITE) != 0) {
        // An older kernel: the faults clear the pages, as before.
        if (errno == EINVAL) can_populate = false;
        return;
    }
    present_to = to;
#endif
}

void FaultInOwnHeapAhead() {
    if (!GlibcHeap()) return;
#ifdef MADV_POPULATE_WRITE
    thread_local std::uintptr_t present = 0;  // where the pages made present end
    thread_local bool can = true;
    if (!can) return;
    // Where the next node goes: a node's chunk freed at once comes back
    // to the next node of its size, so the probe moves nothing.
    char* const probe = static_cast<char*>(std::malloc(1));
    if (probe == nullptr) return;
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // The first thread's heap ends at the break; another's at the end of
    // its largest size, of which glibc makes the part past its top
    // inaccessible until it grows: there the call stops, having made the
    // pages before it present.
    const std::uintptr_t heap_end = at < brk ? brk : (at & ~(kThreadHeap - 1)) + kThreadHeap;
    const std::uintptr_t from = std::max(present, (at + 4095) & ~std::uintptr_t{4095});
    const std::uintptr_t to = std::min(heap_end, ((at + kHugePage - 1) & ~(kHugePage - 1)) + kHugePage);
    if (from < to) {
        if (madvise(probe + (from - at), to - from, MADV_POPULATE_WRITE) != 0 && errno == EINVAL) can = false;
        present = to;
    }
    std::free(probe);
#endif
}

void* MapTable(std::size_t bytes) {
    void* const p = mmap(nullptr, MappedLength(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void AdviseHugePagesWithin(void* p, std::size_t bytes) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (at + bytes) & ~(kHugePage - 1);
    if (last > first) (void)madvise(static_cast<char*>(p) + (first - at), last - first, MADV_HUGEPAGE);  // only advice
}

void* MapScratch(std::size_t bytes) {
    void* const p = MapTable(bytes);
    if (p != nullptr) (void)madvise(p, MappedLength(bytes), MADV_HUGEPAGE);  // only advice
    return p;
}

void UnmapScratch(void* p, std::size_t bytes) { (void)munmap(p, MappedLength(bytes)); }
