// Replaces the global allocation functions of the test program whose one file
// includes this header, so that a test can count allocations: every one made
// through new calls `noteAllocation()`, which that file defines.
#pragma once

#include <cstdlib>
#include <new>

void noteAllocation() noexcept;

// The pair replaces the global one, so the compiler's new/free mismatch
// warning does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace countingnew {
inline void* allocate(std::size_t size) noexcept {
    noteAllocation();
    return std::malloc(size ? size : 1);
}
inline void* allocateOrThrow(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}
}  // namespace countingnew

void* operator new(std::size_t size) { return countingnew::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return countingnew::allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countingnew::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countingnew::allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
