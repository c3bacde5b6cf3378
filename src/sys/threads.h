// Starting the program's threads: every thread of tally is started here,
// with one stack size.
#pragma once

#include <pthread.h>

#include <cstddef>

// Each thread's stack: the work on it needs little, the sanitizers more. The
// main thread's stack may be as small as 64 KiB; the others' are set here.
inline constexpr std::size_t kThreadStack = std::size_t{1} << 20;

// Starts run(arg) on a new thread into *thread. Returns false when no thread
// could be started: the caller then does the work with fewer.
bool StartThread(pthread_t* thread, void* (*run)(void*), void* arg);

// The number of CPUs this process may run on (its affinity: taskset and a
// container's CPU set count), at least 1.
unsigned CpuCount();

// Makes StartThread refuse (or allow again) every start, as a machine with
// no thread to give would: the tests of the paths that do without.
void RefuseThreads(bool refuse);
