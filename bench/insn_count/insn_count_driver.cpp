// One call of one transform on a 1920x1080 frame, for counting the
// instructions it executes (bench/insn_count/insn_count.sh): the program
// loads the module, fills the frames, then calls the transform `calls`
// times. Run once with 0 calls and once with 1 under an instruction
// counter, the difference is the call's own.
//
//   insn_count_driver MODULE CASE CALLS
// CASE: fast_bgr4 (RGGB to BGR4), yuv8_bgr4 and yuv8_bgr3 (YU8p to BGR4,
// BGR3), yuv16_rgb6, yuv16_bgr4 and yuv16_bgr3 (YUGp to RGB6, BGR4,
// BGR3), hq8_bgr4 (RGGB to BGR4), hq16_rgb6 (RG16 to RGB6),
// filter8 (YU8p, sharpen 7, denoise 10), filter16 (YUGp, the same); and
// the fast demosaic's other kernels: fast_bgr3 (RGGB to BGR3), with the
// suffix _matrix a colour matrix of byte coefficients, _wide one that
// needs 32-bit sums, _smooth the smoothing of green; filter8_sharpen
// (sharpen 7 alone), filter8_denoise (denoise 10 alone) and Y800 luma
// only, filter8_y800.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/pipeline_params.h"
#include "host/korvan_host.h"

namespace {

constexpr int32_t width = 1920, height = 1080;

// Options of the fast demosaic cases.
constexpr fast_demosaic_params fast_plain{};
constexpr fast_demosaic_params fast_matrix{{80, 10, -20, 0, 64, 0, 30, 40, 20}, 1, 0};
constexpr fast_demosaic_params fast_wide{{102, -26, -13, -19, 96, -13, 0, -38, 140}, 1, 0};
constexpr fast_demosaic_params fast_smooth{{}, 0, 1};

struct test_case {
    const char *name;
    int slot;
    uint32_t src, dst;
    int src_planes, src_bytes, dst_planes, dst_bytes;  // planes and bytes per pixel
    const fast_demosaic_params *fast = &fast_plain;
    int32_t sharpen_level = 7, denoise_strength = 10;  // of the plane filter
};

constexpr test_case cases[] = {
    {"fast_bgr4", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR4, 1, 1, 1, 4},
    {"fast_bgr4_matrix", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR4, 1, 1, 1, 4, &fast_matrix},
    {"fast_bgr4_wide", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR4, 1, 1, 1, 4, &fast_wide},
    {"fast_bgr4_smooth", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR4, 1, 1, 1, 4, &fast_smooth},
    {"fast_bgr3", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3, 1, 1, 1, 3},
    {"fast_bgr3_matrix", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3, 1, 1, 1, 3, &fast_matrix},
    {"fast_bgr3_wide", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3, 1, 1, 1, 3, &fast_wide},
    {"fast_bgr3_smooth", korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3, 1, 1, 1, 3, &fast_smooth},
    {"yuv8_bgr4", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_BGR4, 3, 1, 1, 4},
    {"yuv8_bgr3", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_BGR3, 3, 1, 1, 3},
    {"yuv16_rgb6", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_RGB6, 3, 2, 1, 8},
    {"yuv16_bgr4", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_BGR4, 3, 2, 1, 4},
    {"yuv16_bgr3", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_BGR3, 3, 2, 1, 3},
    {"hq8_bgr4", korvan_slot_demosaic_hq, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR4, 1, 1, 1, 4},
    {"hq16_rgb6", korvan_slot_demosaic_hq, KORVAN_FOURCC_RG16, KORVAN_FOURCC_RGB6, 1, 2, 1, 8},
    {"filter8", korvan_slot_plane_filter, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P, 3, 1, 3, 1},
    {"filter8_sharpen", korvan_slot_plane_filter, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P, 3, 1, 3, 1, &fast_plain, 7, 0},
    {"filter8_denoise", korvan_slot_plane_filter, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P, 3, 1, 3, 1, &fast_plain, 0, 10},
    {"filter8_y800", korvan_slot_plane_filter, KORVAN_FOURCC_Y800, KORVAN_FOURCC_Y800, 1, 1, 1, 1},
    {"filter16", korvan_slot_plane_filter, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_YUGP, 3, 2, 3, 2},
};

// Planes of one frame, rows 64-byte aligned, filled from a fixed sequence.
struct frame {
    std::vector<uint8_t> bytes;
    img_buffer buffer{};
    frame(uint32_t fourcc, int planes, int pixel_bytes, uint32_t seed) {
        const size_t pitch = (size_t(width) * size_t(pixel_bytes) + 63) / 64 * 64;
        bytes.resize(pitch * size_t(height) * size_t(planes) + 64);
        uint8_t *base = bytes.data() + (64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64) % 64;
        for (size_t i = 0; i < bytes.size() - size_t(base - bytes.data()); ++i) {
            seed = seed * 1664525u + 1013904223u;
            base[i] = uint8_t(seed >> 24);
        }
        buffer.type = img_type{fourcc, width, height, 0};
        for (int k = 0; k < planes; ++k)
            buffer.planes[k] = img_plane{base + pitch * size_t(height) * size_t(k), int32_t(pitch)};
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: insn_count_driver MODULE CASE CALLS\n");
        return 2;
    }
    const test_case *c = nullptr;
    for (const test_case &t : cases)
        if (strcmp(t.name, argv[2]) == 0) c = &t;
    if (c == nullptr) {
        fprintf(stderr, "insn_count_driver: unknown case %s\n", argv[2]);
        return 2;
    }
    const int calls = atoi(argv[3]);
    korvan_host::module m;
    const korvan_host::status s = m.load(argv[1]);
    if (!s.ok()) {
        fprintf(stderr, "insn_count_driver: %s\n", s.message().c_str());
        return 1;
    }
    frame src(c->src, c->src_planes, c->src_bytes, 1), dst(c->dst, c->dst_planes, c->dst_bytes, 2);
    const transform_fn fn = m.selector(c->slot)(dst.buffer.type, src.buffer.type);
    if (fn == nullptr) {
        fprintf(stderr, "insn_count_driver: the module refuses %s\n", c->name);
        return 1;
    }
    const color_params colour = pipeline_params();
    for (int i = 0; i < calls; ++i) switch (c->slot) {
            case korvan_slot_demosaic_hq:
                reinterpret_cast<demosaic_hq_fn>(fn)(&dst.buffer, &src.buffer, &colour);
                break;
            case korvan_slot_demosaic_fast:
                reinterpret_cast<demosaic_fast_fn>(fn)(dst.buffer, src.buffer, c->fast);
                break;
            case korvan_slot_plane_filter:
                reinterpret_cast<plane_filter_fn>(fn)(dst.buffer, src.buffer, c->sharpen_level, c->denoise_strength);
                break;
            default: reinterpret_cast<yuv_to_rgb_fn>(fn)(dst.buffer, src.buffer); break;
        }
    // The result reaches the output, so no call can be left out.
    printf("%s: %u\n", c->name, unsigned(dst.buffer.planes[0].data[width / 2]));
    return 0;
}
