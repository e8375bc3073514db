// The vector row passes of the packed-rows sink against a plain model of
// each, byte for byte, for every row width up to a few vectors (and two
// long ones) and every placement of the row within a 64-byte line, source
// and destination apart: the placements decide which bytes the passes
// stream, store one by one or leave alone. Canary bytes around each row
// show a store outside it. Both instruction sets where the processor has
// them.
#if defined(__x86_64__) || defined(__i386__)

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "host/korvan_host.h"
#include "host/packed_rows.h"
#include "tests/support/guarded_plane.h"

namespace {

using korvan_host::packed_row_passes;
using korvan_host::row_pass;

// A pass of pixels of `in` samples of `sample` bytes to `out` samples,
// channels 0 and 2 exchanged where `swap`.
struct pass_case {
    const char *name;
    row_pass packed_row_passes::*pass;
    int sample, in, out;
    bool swap, in_place;
};

const pass_case cases[] = {
    {"swap3_8", &packed_row_passes::swap3_8, 1, 3, 3, true, false},
    {"swap3_8_in_place", &packed_row_passes::swap3_8_in_place, 1, 3, 3, true, true},
    {"swap4_8", &packed_row_passes::swap4_8, 1, 4, 4, true, false},
    {"swap4_16", &packed_row_passes::swap4_16, 2, 4, 4, true, false},
    {"narrow_16", &packed_row_passes::narrow_16, 2, 4, 3, false, false},
    {"narrow_swap_16", &packed_row_passes::narrow_swap_16, 2, 4, 3, true, false},
};

void model(const pass_case &c, const uint8_t *from, uint8_t *to, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        for (int ch = 0; ch < c.out; ++ch) {
            const int src_ch = c.swap && ch != 1 && ch != 3 ? 2 - ch : ch;
            memcpy(to + (size_t(x) * size_t(c.out) + size_t(ch)) * size_t(c.sample),
                   from + (size_t(x) * size_t(c.in) + size_t(src_ch)) * size_t(c.sample), size_t(c.sample));
        }
}

void check_passes(const packed_row_passes &passes, const char *set) {
    korvan_test::test_rng rng(7);
    constexpr size_t canary = 64;
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 72; ++w) widths.push_back(w);
    widths.push_back(4096);
    widths.push_back(4099);
    for (const pass_case &c : cases)
        for (const int32_t w : widths)
            for (int to_at = 0; to_at < 64; to_at += w > 72 ? 5 : 1) {
                SCOPED_TRACE(testing::Message() << set << " " << c.name << " width " << w << " destination at "
                                                << to_at);
                const size_t in_bytes = size_t(w) * size_t(c.in * c.sample);
                const size_t out_bytes = size_t(w) * size_t(c.out * c.sample);
                // 64-byte aligned arenas: `to_at` places the destination row
                // in its line; the source sits at the next offset mod 16.
                std::vector<uint8_t> src_arena(in_bytes + 3 * canary), dst_arena(out_bytes + 3 * canary);
                uint8_t *src = src_arena.data() + ((64 - (uintptr_t(src_arena.data()) & 63)) & 63) + canary +
                               size_t((to_at + 1) % 16);
                uint8_t *dst =
                    dst_arena.data() + ((64 - (uintptr_t(dst_arena.data()) & 63)) & 63) + canary + size_t(to_at);
                for (uint8_t &b : src_arena) b = uint8_t(rng.next());
                memset(dst_arena.data(), 0xA5, dst_arena.size());
                if (c.in_place) memcpy(dst, src, in_bytes);
                std::vector<uint8_t> want(out_bytes);
                model(c, src, want.data(), w);
                (passes.*c.pass)(c.in_place ? dst : src, dst, w);
                korvan_host::packed_rows_fence();
                ASSERT_EQ(memcmp(dst, want.data(), out_bytes), 0);
                for (uint8_t *b = dst_arena.data(); b < dst; ++b) ASSERT_EQ(*b, 0xA5) << "before the row";
                for (uint8_t *b = dst + out_bytes; b < dst_arena.data() + dst_arena.size(); ++b)
                    ASSERT_EQ(*b, 0xA5) << "after the row";
            }
}

TEST(PackedRowPasses, EqualTheirModelAtEveryWidthAndPlacement) {
    check_passes(korvan_host::packed_row_passes_avx1, "128-bit");
    if (korvan_host::detect_cpu_support().avx2)
        check_passes(korvan_host::packed_row_passes_avx2, "256-bit");
    else
        GTEST_SKIP() << "the processor has no AVX2: the 256-bit passes are not run";
}

}  // namespace

#endif
