/*
 * Replaces the global allocation functions with malloc and free wrapped in bookkeeping that tests
 * steer through shared variables. The nothrow and sized forms forward to the plain ones, so both
 * share one lock, countdown and set of lists.
 */
#include "heap_recorder.h"

#include <fcntl.h>

#include <cstdlib>
#include <mutex>
#include <new>

namespace heap_recorder {
bool recording = false;
std::vector<void*> allocated;
std::vector<void*> released;
long allocations_left = -1;
int open_at_release = -1;
bool was_open_at_release = false;
std::vector<void*>* released_to = nullptr;
}  // namespace heap_recorder

using namespace heap_recorder;

namespace {
// Writers and walkers allocate and release side by side.
std::recursive_mutex held;
}  // namespace

void* operator new(std::size_t size) {
    // Recursive because push_back below re-enters these operators on the same thread.
    const std::lock_guard<std::recursive_mutex> hold(held);
    if (allocations_left == 0) throw std::bad_alloc();
    // From 2, two allocations succeed and the third throws; a negative value never runs out.
    if (allocations_left > 0) --allocations_left;
    // malloc(0) may return null, which would pass for exhaustion.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (recording) {
        recording = false;  // push_back allocates too
        allocated.push_back(p);
        recording = true;
    }
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* p) noexcept {
    const std::lock_guard<std::recursive_mutex> hold(held);
    // F_GETFD fails once the descriptor is closed; the flag stays set after one hit.
    if (open_at_release >= 0 && fcntl(open_at_release, F_GETFD) != -1) was_open_at_release = true;
    if (released_to != nullptr && p != nullptr) {
        std::vector<void*>* const to = released_to;
        // Growth also frees the old buffer, re-entering here mid-append.
        released_to = nullptr;  // push_back may allocate
        to->push_back(p);
        released_to = to;
    }
    if (recording && p != nullptr) {
        recording = false;
        released.push_back(p);
        recording = true;
    }
    // Freed last, under the lock, so no other thread can record this address as reallocated before
    // its release is listed.
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
