// The program's nothrow new: malloc's answer, null when it has none.
// libstdc++'s own calls the throwing new and catches what it throws, and
// with no memory left even for the exception object it calls
// std::terminate, which is no answer for a program that reports running out
// of memory and lists what it counted. libstdc++'s delete calls free.
// Linked into the program only: the tests bring an allocator of their own
// (tests/heap_recorder.cpp). The sanitizers bring theirs too, which keep
// track of how each block was allocated and return null as asked.
#include <cstdlib>
#include <new>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
#endif
