#include "count/huge_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Each time the heap grows it grows by this much more than asked: the
// advice for it comes after the batch that made it grow, so only that
// batch's few nodes miss it.
constexpr int kGrowth = 64 << 20;
// Below this the tree fits in the TLB's reach anyway, and a huge page
// would only make a small run's memory larger.
constexpr std::uintptr_t kWorthIt = std::uintptr_t{16} << 20;

std::uintptr_t heap_start = 0;
std::uintptr_t advised_to = 0;

}  // namespace

void AdviseHugePages() {
    char* const end = static_cast<char*>(sbrk(0));
    const auto top = reinterpret_cast<std::uintptr_t>(end);
    if (top == ~std::uintptr_t{0}) return;
    if (heap_start == 0) {
        heap_start = top;
        advised_to = top;
        (void)mallopt(M_TOP_PAD, kGrowth);
        return;
    }
    if (top - heap_start < kWorthIt || top <= advised_to) return;
    const std::uintptr_t from = (advised_to + kHugePage - 1) & ~(kHugePage - 1);
    if (top > from) (void)madvise(end - (top - from), top - from, MADV_HUGEPAGE);  // only advice
    advised_to = top;
}
