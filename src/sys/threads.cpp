/*
 * Starts threads with a fixed stack size unless a shared flag refuses them, and counts the usable
 * CPUs.
 */
#include "sys/threads.h"

#include <sched.h>

#include <atomic>

namespace {
std::atomic<bool> refused{false};
}  // namespace

bool StartThread(pthread_t* thread, void* (*run)(void*), void* arg) {
    if (refused.load(std::memory_order_relaxed)) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // If setting the size fails, the create is skipped, so no thread runs on a default-sized
    // stack.
    const bool started = pthread_attr_setstacksize(&attr, kThreadStack) == 0 &&
                         pthread_create(thread, &attr, run, arg) == 0;
    (void)pthread_attr_destroy(&attr);
    return started;
}

unsigned CpuCount() {
    cpu_set_t cpus;
    // This also fails where the kernel's CPU mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int n = CPU_COUNT(&cpus);
    return n > 1 ? static_cast<unsigned>(n) : 1;
}

void RefuseThreads(bool refuse) { refused.store(refuse, std::memory_order_relaxed); }
