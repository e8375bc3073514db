// The runner's error paths: each comes back as a status with a message,
// and no transform is called. Stand-in modules break loading step by step,
// or accept every pair so that buffer checks are reached for every slot.
#include <stdint.h>
#include <string.h>

#include <fstream>
#include <string>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "host/korvan_host.h"

namespace {

using korvan_host::error_kind;
using korvan_host::module;
using korvan_host::runner;
using korvan_host::status;

constexpr auto fcc = korvan::fourcc;

TEST(RunnerErrors, LoadingFailsWithTheReason) {
    struct load_case {
        const char *path;
        error_kind kind;
        const char *text;  // part of the message
    } cases[] = {
        {"no-such-dir/no_such_module.so", error_kind::module_not_found, "cannot load"},
        {KORVAN_FAKE_NO_EXPORT, error_kind::export_missing, KORVAN_EXPORT_NAME},
        {KORVAN_FAKE_NO_LIST, error_kind::no_function_list, "get_func_list"},
    };
    for (const load_case &c : cases) {
        module m;
        const status s = m.load(c.path);
        EXPECT_EQ(s.kind(), c.kind) << c.path;
        EXPECT_NE(s.message().find(c.text), std::string::npos) << s.message();
        EXPECT_FALSE(m.loaded());
        EXPECT_EQ(m.selector(korvan_slot_yuv_to_rgb), nullptr);
        // A runner on a module that did not load refuses every call.
        runner r(m, 2);
        img_buffer b{};
        EXPECT_EQ(r.yuv_to_rgb(b, b).kind(), error_kind::not_loaded);
    }
    module none;
    EXPECT_EQ(none.attach(nullptr).kind(), error_kind::export_missing);
}

// A one-plane or three-plane buffer over memory the test owns.
struct buffer_maker {
    std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 16);
    img_buffer make(uint32_t fourcc, int32_t w, int32_t h, size_t offset, int32_t pitch, int planes = 1,
                    size_t plane_step = 0) {
        img_buffer b;
        memset(&b, 0, sizeof b);
        b.type = img_type{fourcc, w, h, 0};
        for (int k = 0; k < planes; ++k) b.planes[k] = img_plane{memory.data() + offset + size_t(k) * plane_step, pitch};
        return b;
    }
};

TEST(RunnerErrors, PairRefusedBySlotOrSelector) {
    module empty;
    ASSERT_TRUE(empty.load(KORVAN_FAKE_EMPTY_LIST).ok());
    runner on_empty(empty, 2);
    buffer_maker mem;
    const img_buffer src = mem.make(fcc("YU8p"), 16, 4, 0, 16, 3, 64);
    const img_buffer dst = mem.make(fcc("BGR4"), 16, 4, 4096, 64);
    const status s = on_empty.yuv_to_rgb(dst, src);
    EXPECT_EQ(s.kind(), error_kind::pair_refused);
    EXPECT_NE(s.message().find("slot 6 is empty"), std::string::npos) << s.message();

    module real;
    ASSERT_TRUE(real.load(KORVAN_MODULE_FILE).ok());
    runner r(real, 2);
    // 8-bit YUV below the selector's minimum width.
    const img_buffer narrow_src = mem.make(fcc("YU8p"), 15, 4, 0, 16, 3, 64);
    const img_buffer narrow_dst = mem.make(fcc("BGR4"), 15, 4, 4096, 64);
    const status refused = r.yuv_to_rgb(narrow_dst, narrow_src);
    EXPECT_EQ(refused.kind(), error_kind::pair_refused);
    EXPECT_NE(refused.message().find("\"YU8p\" 15x4"), std::string::npos) << refused.message();
    fast_demosaic_params fp{};
    EXPECT_EQ(r.demosaic_fast(mem.make(fcc("BGR3"), 18, 1, 4096, 64), mem.make(fcc("BA81"), 18, 1, 0, 18), fp).kind(),
              error_kind::pair_refused);
}

// Every slot through the accept-all stand-in, so that the buffer checks
// are reached whatever the real module offers.
struct bad_case {
    const char *what;
    int slot;
    img_buffer dst, src;
    error_kind kind;
};

TEST(RunnerErrors, BadBuffersAreRefusedBeforeAnyCall) {
    module fake;
    ASSERT_TRUE(fake.load(KORVAN_FAKE_ACCEPT_ALL).ok());
    runner r(fake, 3);
    buffer_maker mem;
    const size_t out = 8192;  // destination area, apart from the sources below 8192
    auto yuv8 = [&](int32_t w, int32_t h) { return mem.make(fcc("YU8p"), w, h, 0, w, 3, size_t(w * h)); };

    img_buffer null_u = yuv8(32, 8);
    null_u.planes[1].data = nullptr;
    img_buffer short_pitch = mem.make(fcc("BGR4"), 32, 8, out, 127);
    img_buffer beyond_memory = mem.make(fcc("BGR3"), 32, 8, out, 96);
    beyond_memory.planes[0].data = reinterpret_cast<uint8_t *>(~uintptr_t(0) - 200);
    img_buffer below_zero = mem.make(fcc("BGR3"), 32, 8, out, -96);
    below_zero.planes[0].data = reinterpret_cast<uint8_t *>(uintptr_t(300));
    img_buffer unknown = mem.make(fcc("NV12"), 32, 8, out, 64);
    // Planes of one destination sharing rows, and planes interleaved row by
    // row (Y, U, V rows one after another), which is fine.
    img_buffer shared_planes = mem.make(fcc("YU8p"), 32, 8, out, 32, 3, 64);
    img_buffer interleaved = mem.make(fcc("YU8p"), 32, 8, out, 96, 3, 32);
    // A destination that shares bytes with the source: the rows of a
    // bottom-up Y plane lie under the destination's first rows.
    img_buffer src_bottom_up = mem.make(fcc("YU8p"), 32, 8, out + 7 * 32, -32, 3, 0);
    src_bottom_up.planes[1].data = mem.memory.data() + 1000;
    src_bottom_up.planes[2].data = mem.memory.data() + 2000;
    img_buffer rgb_after = mem.make(fcc("BGR4"), 32, 8, out + 31, 128);
    // The plane filter in place, and a stripe frame whose readable row
    // above is the destination's last row.
    img_buffer mono = mem.make(fcc("Y800"), 32, 8, out, 32);
    img_buffer mono_below = mem.make(fcc("Y800"), 32, 8, out + 8 * 32, 32);
    mono_below.flags = rows_above_readable;
    img_buffer mono_far = mem.make(fcc("Y800"), 32, 8, out + 8 * 32 + 2 * 32, 32);
    mono_far.flags = rows_above_readable;

    const bad_case cases[] = {
        {"null chroma plane", 6, mem.make(fcc("BGR4"), 32, 8, out, 128), null_u, error_kind::null_plane},
        {"pitch below the row", 6, short_pitch, yuv8(32, 8), error_kind::bad_buffer},
        {"rows beyond the address space", 2, beyond_memory, mem.make(fcc("RGGB"), 32, 8, 0, 32), error_kind::bad_buffer},
        {"rows below address zero", 2, below_zero, mem.make(fcc("RGGB"), 32, 8, 0, 32), error_kind::bad_buffer},
        {"unknown format", 1, unknown, mem.make(fcc("BA81"), 32, 8, 0, 32), error_kind::bad_buffer},
        {"destination planes overlap", 3, shared_planes, yuv8(32, 8), error_kind::overlapping_planes},
        {"destination over the source", 6, rgb_after, src_bottom_up, error_kind::overlapping_planes},
        {"plane filter in place", 3, mono, mono, error_kind::in_place},
        {"plane filter over a readable row", 3, mono, mono_below, error_kind::in_place},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        const color_params cp{};
        const fast_demosaic_params fp{};
        status s;
        switch (c.slot) {
            case 1: s = r.demosaic_hq(c.dst, c.src, cp); break;
            case 2: s = r.demosaic_fast(c.dst, c.src, fp); break;
            case 3: s = r.plane_filter(c.dst, c.src, 3, 4); break;
            default: s = r.yuv_to_rgb(c.dst, c.src); break;
        }
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.kind(), c.kind) << s.message();
        EXPECT_FALSE(s.message().empty());
    }

    // Layouts that are fine: interleaved planes, a readable row that is
    // not the destination, and a frame with no pixels.
    EXPECT_TRUE(r.plane_filter(interleaved, yuv8(32, 8), 0, 0).ok());
    EXPECT_TRUE(r.plane_filter(mono, mono_far, 0, 0).ok());
    EXPECT_TRUE(r.yuv_to_rgb(mem.make(fcc("RGB6"), 0, 5, out, 0), mem.make(fcc("YUGp"), 0, 5, 0, 0, 3)).ok());
}

// A prepared transform runs only on buffers of the types it was prepared
// for: other types or sizes would have it write past the destination.
TEST(RunnerErrors, PreparedTransformsRefuseOtherTypesAndSizes) {
    module real;
    ASSERT_TRUE(real.load(KORVAN_MODULE_FILE).ok());
    runner r(real, 2);
    buffer_maker mem;
    const size_t out = 1 << 15;
    const img_type yuv{fcc("YU8p"), 64, 8, 0}, bgr4{fcc("BGR4"), 64, 8, 0};
    const korvan_host::prepared_transform t = real.prepare(korvan_slot_yuv_to_rgb, bgr4, yuv);
    ASSERT_TRUE(t);
    auto src_of = [&](const img_type &type) { return mem.make(type.fourcc, type.width, type.height, 0, 256, 3, 4096); };
    auto dst_of = [&](const img_type &type) { return mem.make(type.fourcc, type.width, type.height, out, 512); };
    EXPECT_TRUE(r.yuv_to_rgb(t, dst_of(bgr4), src_of(yuv)).ok());
    // size_bytes is no part of the type.
    EXPECT_TRUE(r.yuv_to_rgb(t, dst_of(img_type{fcc("BGR4"), 64, 8, 12345}), src_of(yuv)).ok());

    struct mismatch {
        const char *what;
        img_type dst, src;
    } cases[] = {
        {"narrower destination", {fcc("BGR4"), 32, 8, 0}, yuv},
        {"shorter destination", {fcc("BGR4"), 64, 4, 0}, yuv},
        {"smaller pixels in the destination", {fcc("BGR3"), 64, 8, 0}, yuv},
        {"wider source and destination", {fcc("BGR4"), 128, 8, 0}, {fcc("YU8p"), 128, 8, 0}},
        {"taller source and destination", {fcc("BGR4"), 64, 16, 0}, {fcc("YU8p"), 64, 16, 0}},
        {"16-bit source", bgr4, {fcc("YUGp"), 64, 8, 0}},
        {"negative width", {fcc("BGR4"), -64, 8, 0}, {fcc("YU8p"), -64, 8, 0}},
    };
    for (const mismatch &c : cases) {
        const status s = r.yuv_to_rgb(t, dst_of(c.dst), src_of(c.src));
        EXPECT_EQ(s.kind(), error_kind::wrong_transform) << c.what << ": " << s.message();
    }
    // Another slot's call, and a preparation the selector refused.
    const status other_slot = r.plane_filter(t, dst_of(bgr4), src_of(yuv), 0, 0);
    EXPECT_EQ(other_slot.kind(), error_kind::wrong_transform) << other_slot.message();
    const img_type narrow{fcc("YU8p"), 15, 8, 0}, narrow_out{fcc("BGR4"), 15, 8, 0};
    const korvan_host::prepared_transform refused = real.prepare(korvan_slot_yuv_to_rgb, narrow_out, narrow);
    EXPECT_FALSE(refused);
    EXPECT_EQ(r.yuv_to_rgb(refused, dst_of(narrow_out), src_of(narrow)).kind(), error_kind::pair_refused);
    EXPECT_FALSE(real.prepare(4, bgr4, yuv));
}

// The 16-bit YUV conversions accept any equal sizes: a frame of negative
// size describes no image and is refused; one without pixels is done.
TEST(RunnerErrors, NegativeSizesAreRefused) {
    module real;
    ASSERT_TRUE(real.load(KORVAN_MODULE_FILE).ok());
    runner r(real, 2);
    buffer_maker mem;
    const int32_t sizes[][2] = {{-4, 8}, {8, -4}, {-1, -1}, {INT32_MIN, 2}};
    for (const auto &size : sizes) {
        const img_buffer src = mem.make(fcc("YUGp"), size[0], size[1], 0, 64, 3, 1024);
        const img_buffer dst = mem.make(fcc("RGB6"), size[0], size[1], 8192, 128);
        const status s = r.yuv_to_rgb(dst, src);
        EXPECT_EQ(s.kind(), error_kind::bad_buffer) << size[0] << "x" << size[1] << ": " << s.message();
    }
    EXPECT_TRUE(r.yuv_to_rgb(mem.make(fcc("RGB6"), 5, 0, 8192, 128), mem.make(fcc("YUGp"), 5, 0, 0, 64, 3, 1024)).ok());
}

// Thread counts: far above what the machine runs is cut to the limit, and
// a runner whose workers the system refuses still runs every frame.
TEST(RunnerErrors, ThreadCountsAreCappedAndNeverHang) {
    module fake;
    ASSERT_TRUE(fake.load(KORVAN_FAKE_ACCEPT_ALL).ok());
    for (unsigned asked : {1024u, ~0u}) {
        runner r(fake, asked);
        EXPECT_LE(r.threads(), korvan_host::thread_limit()) << asked;
        EXPECT_GE(r.threads(), 1u);
    }
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // In a child: an address-space limit that leaves room for only a few
    // thread stacks. An alarm ends a child that hangs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(40) << 20);
        setrlimit(RLIMIT_AS, &limit);
        runner r(fake, korvan_host::thread_limit() < 64 ? 64 : korvan_host::thread_limit());
        buffer_maker mem;
        const status s = r.yuv_to_rgb(mem.make(fcc("BGR4"), 16, 64, 8192, 64), mem.make(fcc("YU8p"), 16, 64, 0, 16, 3, 1024));
        _exit(s.ok() && r.threads() >= 1 && r.threads() < 64 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
        << "child ended with status " << wstatus << " (signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0) << ")";
#endif
}

}  // namespace
