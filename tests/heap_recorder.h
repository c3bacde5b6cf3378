// Every operator new and delete of the test binary passes through
// heap_recorder.cpp, so a test can see the tree's allocations and releases
// in the order they happen, and make the heap run out. Threads that allocate
// or release side by side take turns under a lock, so the order recorded is
// one they happened in.
#pragma once

#include <vector>

namespace heap_recorder {
extern bool recording;
extern std::vector<void*> allocated;
extern std::vector<void*> released;
extern long allocations_left;  // when it reaches 0, the heap is "out of memory"
extern int open_at_release;    // a descriptor that must be closed before any release
extern bool was_open_at_release;
extern std::vector<void*>* released_to;  // when set, each release is appended here too

// Records while it lives, from empty lists.
struct Recording {
    Recording() {
        allocated.clear();
        released.clear();
        recording = true;
    }
    ~Recording() { recording = false; }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};
}  // namespace heap_recorder
