// Calls into the module from a stack at a chosen misalignment.
//
// A 32-bit Windows host may call with the stack only 4-byte aligned (the
// platform guarantees no more), so every function the module hands out has
// to work from any stack address that is a multiple of 4. On that target,
// call_at_stack_offset copies the arguments to the stack as a cdecl caller
// does and calls from a stack pointer that lies `offset` bytes past a
// 32-byte boundary. Other targets require an aligned stack at every call;
// there misaligned calls are not possible and only offset 0 is accepted.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "korvan_img_filter.h"

namespace korvan_test {

#if defined(_WIN32) && defined(__i386__)
constexpr bool misaligned_calls_possible = true;

// The trampoline: copies arg_bytes bytes of argument words from args to
// the stack, calls fn with the stack pointer at 32 * k + offset, and
// returns what fn left in eax.
extern "C" uint32_t korvan_call_with_stack_offset(const void *fn, const void *args, uint32_t arg_bytes,
                                                  uint32_t offset) __asm__("korvan_call_with_stack_offset");

// Argument words as a cdecl caller lays them out: each argument, records by
// value included, in order, rounded up to whole 32-bit words.
class cdecl_args {
public:
    template <typename T>
    void push(const T &value) {
        static_assert(std::is_trivially_copyable<T>::value && alignof(T) <= 4, "passed as plain words");
        const size_t words = (sizeof(T) + 3) / 4;
        if (used_ + words * 4 > sizeof(bytes_)) abort();
        memcpy(bytes_ + used_, &value, sizeof(T));
        used_ += words * 4;
    }
    const void *data() const { return bytes_; }
    uint32_t size() const { return uint32_t(used_); }

private:
    alignas(4) unsigned char bytes_[256] = {};
    size_t used_ = 0;
};

template <typename R, typename... P, typename... A>
R call_at_stack_offset(unsigned offset, R(KORVAN_CDECL *fn)(P...), A &&...args) {
    static_assert(sizeof...(P) == sizeof...(A), "one value per parameter");
    if (offset % 4 != 0 || offset >= 32) abort();
    cdecl_args words;
    (words.push(P(static_cast<A &&>(args))), ...);
    const uint32_t eax = korvan_call_with_stack_offset(reinterpret_cast<const void *>(fn), words.data(),
                                                       words.size(), offset);
    if constexpr (std::is_void<R>::value) {
        (void)eax;
    } else {
        static_assert(sizeof(R) == 4, "results in eax");
        R result;
        memcpy(&result, &eax, sizeof result);
        return result;
    }
}

#else
constexpr bool misaligned_calls_possible = false;

template <typename R, typename... P, typename... A>
R call_at_stack_offset(unsigned offset, R (*fn)(P...), A &&...args) {
    if (offset != 0) abort();
    return fn(static_cast<A &&>(args)...);
}
#endif

}  // namespace korvan_test
