// Every function the module hands out, called from stacks at every
// misalignment a 32-bit Windows host may leave (esp a multiple of 4 only),
// gives the same result as an ordinary call from the compiler's aligned
// stack. The transforms are found by asking each selector about every pair
// of known formats, so every transform that the module offers is covered.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/module.h"
#include "tests/support/stack_offset_call.h"
#include "tests/support/named_case.h"

namespace {

using korvan_test::call_at_stack_offset;

// Stack pointer at the call, in bytes past a 32-byte boundary; 0 also
// checks that the arguments are laid out as the compiler lays them out.
constexpr unsigned stack_offsets[] = {0, 4, 8, 12, 16, 20, 24, 28};
constexpr int direct_call = -1;

template <typename R, typename... P, typename... A>
R call(int offset, R(KORVAN_CDECL *fn)(P...), A &&...args) {
    if (offset == direct_call) return fn(static_cast<A &&>(args)...);
    return call_at_stack_offset(unsigned(offset), fn, static_cast<A &&>(args)...);
}

using korvan::format_info;
using korvan::transform_formats;

// The four characters of a format's code, for messages.
std::string code_of(const format_info &f) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += char(f.fourcc >> (8 * i));
    return s;
}

// A frame in plain memory with two readable rows above and below every
// plane, so that any stripe flags may be given.
class test_frame {
public:
    static constexpr int margin_rows = 2;

    test_frame(const format_info &format, int width, int height, int pitch_sign, size_t shift)
        : format_(format) {
        const size_t row_bytes = size_t(width) * size_t(format.pixel_bytes);
        pitch_bytes_ = (row_bytes + 31) / 32 * 32 + 32;
        for (int p = 0; p < format.planes; ++p) {
            storage_.emplace_back(pitch_bytes_ * size_t(height + 2 * margin_rows) + 64);
            uint8_t *base = storage_.back().data();
            base += (32 - uintptr_t(base) % 32) % 32 + shift;
            const int first_row = pitch_sign < 0 ? height + margin_rows - 1 : margin_rows;
            planes_[p] = img_plane{base + size_t(first_row) * pitch_bytes_,
                                   int32_t(pitch_bytes_) * (pitch_sign < 0 ? -1 : 1)};
        }
        type_ = img_type{format.fourcc, width, height, 0};
    }

    img_buffer buffer(uint32_t flags) const {
        img_buffer b;
        memset(&b, 0, sizeof b);
        b.type = type_;
        b.flags = flags;
        for (int p = 0; p < format_.planes; ++p) b.planes[p] = planes_[p];
        return b;
    }

    void fill_random(uint64_t seed) {
        korvan_test::test_rng rng(seed);
        for (auto &s : storage_)
            for (uint8_t &byte : s) byte = uint8_t(rng.next() >> 32);
    }
    void fill(uint8_t value) {
        for (auto &s : storage_) memset(s.data(), value, s.size());
    }
    // Every byte of every plane's storage, margins and padding included.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all;
        for (const auto &s : storage_) all.insert(all.end(), s.begin(), s.end());
        return all;
    }

private:
    format_info format_;
    size_t pitch_bytes_ = 0;
    img_type type_{};
    img_plane planes_[4] = {};
    std::vector<std::vector<uint8_t>> storage_;
};

// Settings per slot: the plain case and ones that switch options on.
const color_params colour_settings[] = {
    {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, {0, 0, 0}, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f},
    {{{0.9f, 0.15f, -0.05f}, {-0.1f, 1.2f, -0.1f}, {0.02f, -0.3f, 1.28f}},
     1, {0, 0, 0}, 0.3f, -0.05f, 1.4f, 0.15f, 1.2f, 1.0f, 0.8f},
};
const fast_demosaic_params fast_settings[] = {
    {{64, 0, 0, 0, 64, 0, 0, 0, 64}, 0, 0},
    {{70, -4, -2, -6, 76, -6, -3, -9, 76}, 1, 1},
};
const int32_t plane_filter_settings[][2] = {{0, 0}, {7, 12}, {14, 25}, {3, 0}, {0, -4}};

// Runs transform `fn` of `slot` with settings number `setting` (false when
// the slot has no such setting).
bool run_transform(int slot, transform_fn fn, int setting, int offset, const img_buffer &dst,
                   const img_buffer &src) {
    const size_t n = size_t(setting);
    switch (slot) {
        case korvan_slot_demosaic_hq:
            if (n >= sizeof colour_settings / sizeof colour_settings[0]) return false;
            call(offset, reinterpret_cast<demosaic_hq_fn>(fn), &dst, &src, &colour_settings[n]);
            return true;
        case korvan_slot_demosaic_fast:
            if (n >= sizeof fast_settings / sizeof fast_settings[0]) return false;
            call(offset, reinterpret_cast<demosaic_fast_fn>(fn), dst, src, &fast_settings[n]);
            return true;
        case korvan_slot_plane_filter:
            if (n >= sizeof plane_filter_settings / sizeof plane_filter_settings[0]) return false;
            call(offset, reinterpret_cast<plane_filter_fn>(fn), dst, src,
                 plane_filter_settings[n][0], plane_filter_settings[n][1]);
            return true;
        default:
            if (n >= 1) return false;
            call(offset, reinterpret_cast<yuv_to_rgb_fn>(fn), dst, src);
            return true;
    }
}

class MisalignedStack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvan_test::misaligned_calls_possible)
            GTEST_SKIP() << "calls from a misaligned stack are not valid on this target";
    }
};

TEST_F(MisalignedStack, EntryPointsAnswerAlike) {
    auto get = korvan_test::module().get_function_address;
    void *get_list = get("get_func_list");
    ASSERT_NE(get_list, nullptr);
    func_list aligned_list;
    memset(&aligned_list, 0, sizeof aligned_list);
    reinterpret_cast<get_func_list_fn>(get_list)(&aligned_list);

    for (unsigned offset : stack_offsets) {
        KORVAN_CASE(offset);
        EXPECT_EQ(call_at_stack_offset(offset, get, "get_func_list"), get_list);
        EXPECT_EQ(call_at_stack_offset(offset, get, "get_func_lis"), nullptr);
        func_list list;
        memset(&list, 0x5A, sizeof list);
        EXPECT_EQ(call_at_stack_offset(offset, reinterpret_cast<get_func_list_fn>(get_list), &list), &list);
        EXPECT_EQ(memcmp(&list, &aligned_list, sizeof list), 0);

        for (int slot : {1, 2, 3, 6})
            for (const format_info &src : transform_formats)
                for (const format_info &dst : transform_formats) {
                    const img_type d{dst.fourcc, 48, 8, 0}, s{src.fourcc, 48, 8, 0};
                    transform_selector select = KORVAN_SELECTOR(&aligned_list, slot);
                    EXPECT_EQ(call_at_stack_offset(offset, select, d, s), select(d, s))
                        << "slot " << slot << ' ' << code_of(src) << " -> " << code_of(dst);
                }
    }
}

TEST_F(MisalignedStack, EveryTransformGivesTheAlignedResult) {
    struct layout {
        int width, height;
        uint32_t flags;
        int pitch_sign;
        size_t dst_shift;  // bytes past a 32-byte boundary
    };
    const layout layouts[] = {
        {48, 8, 0, +1, 0},
        {48, 8, rows_above_readable | rows_below_readable, -1, 4},
        {67, 5, rows_above_readable, +1, 0},
    };
    int transforms_run = 0;
    for (int slot : {1, 2, 3, 6})
        for (const format_info &src_format : transform_formats)
            for (const format_info &dst_format : transform_formats)
                for (const layout &l : layouts) {
                    const img_type d{dst_format.fourcc, l.width, l.height, 0};
                    const img_type s{src_format.fourcc, l.width, l.height, 0};
                    const transform_fn fn = korvan_test::selector(slot)(d, s);
                    if (fn == nullptr) continue;
                    test_frame src(src_format, l.width, l.height, l.pitch_sign, 0);
                    test_frame dst(dst_format, l.width, l.height, l.pitch_sign, l.dst_shift);
                    src.fill_random(uint64_t(slot) * 1000 + uint64_t(l.width));
                    const img_buffer src_buffer = src.buffer(l.flags), dst_buffer = dst.buffer(0);
                    for (int setting = 0;; ++setting) {
                        dst.fill(0xA5);
                        if (!run_transform(slot, fn, setting, direct_call, dst_buffer, src_buffer)) break;
                        const std::vector<uint8_t> aligned = dst.bytes();
                        ++transforms_run;
                        for (unsigned offset : stack_offsets) {
                            dst.fill(0xA5);
                            run_transform(slot, fn, setting, int(offset), dst_buffer, src_buffer);
                            EXPECT_TRUE(dst.bytes() == aligned)
                                << "slot " << slot << ' ' << code_of(src_format) << " -> " << code_of(dst_format) << ' '
                                << l.width << 'x' << l.height << " flags " << l.flags << " pitch sign "
                                << l.pitch_sign << " setting " << setting << " stack offset " << offset;
                        }
                    }
                }
    // The conversions of slot 6 at least are always part of the module.
    EXPECT_GT(transforms_run, 0);
}

}  // namespace
