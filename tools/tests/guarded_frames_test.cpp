// The program's calls of every transform on frames laid out as its own
// (rows 64-byte aligned, so the module's streaming stores run) but placed
// against inaccessible pages: a read or write past the first or last byte
// of a frame faults, and a write into the padding of its rows shows. The
// sanitizers do not see streaming stores; these pages do.
#include <gtest/gtest.h>

#include <memory>

#include "camera/frames/frames.h"
#include "tests/support/guarded_plane.h"
#include "tools/module_host.h"
#include "tools/transform_calls.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_cli;
using korvan_test::guard_side;
using korvan_test::guarded_plane;

// A frame whose planes lie in guarded memory, at the pitch make_frame
// gives, filled with varied bytes.
struct guarded_frame {
    std::vector<std::unique_ptr<guarded_plane>> memory;
    frame f;

    guarded_frame(uint32_t fourcc, int32_t width, int32_t height, guard_side side, uint64_t seed) {
        const frame layout = make_frame(fourcc, width, height);
        f.fourcc = fourcc;
        f.width = width;
        f.height = height;
        for (const plane_memory &p : layout.planes) {
            korvan_test::plane_options o;
            o.row_bytes = size_t(width) * bytes_per_pixel(fourcc);
            o.rows = height;
            o.side = side;
            o.packed_pitch = p.pitch;
            memory.push_back(std::make_unique<guarded_plane>(o));
            memory.back()->fill_random(seed++);
            memory.back()->snapshot();
            plane_memory view(0, 0);
            view.data = memory.back()->data();
            view.pitch = memory.back()->pitch();
            f.planes.push_back(std::move(view));
        }
    }
    size_t changed_outside_rows() const {
        size_t n = 0;
        for (const auto &m : memory) n += m->changed_outside_rows();
        return n;
    }
};

TEST(guarded_frames, every_call_stays_inside_its_frames) {
    const module_host &host = module_host::get();
    struct call {
        int slot;
        uint32_t src, dst;
    };
    const call calls[] = {
        {korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_BGR3},
        {korvan_slot_yuv_to_rgb, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_RGB6},
        {korvan_slot_demosaic_fast, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR3},
        {korvan_slot_demosaic_fast, KORVAN_FOURCC_BA81, KORVAN_FOURCC_BGR4},
        {korvan_slot_demosaic_hq, KORVAN_FOURCC_GRBG, KORVAN_FOURCC_BGR3},
        {korvan_slot_demosaic_hq, KORVAN_FOURCC_RGGB, KORVAN_FOURCC_BGR4},
        {korvan_slot_demosaic_hq, KORVAN_FOURCC_GBRG, KORVAN_FOURCC_YU8P},
        {korvan_slot_demosaic_hq, KORVAN_FOURCC_BG16, KORVAN_FOURCC_RGB6},
        {korvan_slot_demosaic_hq, KORVAN_FOURCC_RG16, KORVAN_FOURCC_YUGP},
        {korvan_slot_plane_filter, KORVAN_FOURCC_Y800, KORVAN_FOURCC_Y800},
        {korvan_slot_plane_filter, KORVAN_FOURCC_Y16, KORVAN_FOURCC_Y16},
        {korvan_slot_plane_filter, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P},
        {korvan_slot_plane_filter, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_YUGP},
    };
    color_params hq{};
    hq.saturation = 1;
    hq.gain_r = hq.gain_g = hq.gain_b = 1;
    const fast_demosaic_params fast{{64, 0, 0, 0, 64, 0, 0, 0, 64}, 0, 0};
    // Widths whose rows fill their pitch exactly and ones that leave
    // padding; heights of one stripe and of several.
    const std::pair<int32_t, int32_t> sizes[] = {{128, 6}, {200, 38}, {1030, 18}};
    uint64_t seed = 1;
    for (const call &c : calls)
        for (const auto &[width, height] : sizes)
            for (guard_side side : {guard_side::after_row, guard_side::before_row})
                for (unsigned threads : {1u, 3u}) {
                    SCOPED_TRACE(fourcc_text(c.src) + " -> " + fourcc_text(c.dst) + " " + std::to_string(width) +
                                 "x" + std::to_string(height) + (side == guard_side::after_row ? " after" : " before") +
                                 " threads " + std::to_string(threads));
                    const korvan_host::prepared_transform fn = host.select(c.slot, c.dst, c.src, width, height);
                    ASSERT_TRUE(fn);
                    const guarded_frame src(c.src, width, height, side, seed++);
                    const guarded_frame dst(c.dst, width, height, side, seed++);
                    if (c.slot == korvan_slot_yuv_to_rgb) call_yuv_to_rgb(threads, fn, dst.f, src.f);
                    if (c.slot == korvan_slot_demosaic_fast) call_demosaic_fast(threads, fn, dst.f, src.f, fast);
                    if (c.slot == korvan_slot_demosaic_hq) call_demosaic_hq(threads, fn, dst.f, src.f, hq);
                    if (c.slot == korvan_slot_plane_filter) call_plane_filter(threads, fn, dst.f, src.f, 7, 12);
                    EXPECT_EQ(dst.changed_outside_rows(), 0u);
                    EXPECT_EQ(src.changed_outside_rows(), 0u);
                }
}

}  // namespace
}  // namespace korvan_cli_test
