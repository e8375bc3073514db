// Every module variant against the reference (the first one built, the AVX
// module), byte for byte: the selectors accept and refuse the same pairs,
// and every accepted pair writes the same bytes for random frames of
// several sizes, alignments and pitches, with each option of its slot,
// called whole and cut into stripes by the host runner. A variant this
// processor cannot run is skipped.
#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_registry.h"
#include "host/korvan_host.h"
#include "korvan_img_filter.h"
#include "tests/support/processor_variants.h"

namespace {

using korvan::format_info;
// Every format some transform takes.
constexpr auto &known_formats = korvan::transform_formats;

struct variant_file {
    std::string name, path;
};

// "avx1=path,avx2=path,...", reference first.
std::vector<variant_file> built_variants() {
    std::vector<variant_file> out;
    const std::string all = KORVAN_VARIANT_MODULES;
    size_t start = 0;
    // Each round cuts one item at the next comma and splits it at its first equals sign. For
    // "avx1=a,avx2=b", start goes 0, 7, 14: the first comma is at 6, and the second search finds
    // none, so end becomes the length 13 and the loop stops. A path must therefore hold no comma.
    while (start < all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        const size_t eq = item.find('=');
        out.push_back(variant_file{item.substr(0, eq), item.substr(eq + 1)});
        start = end + 1;
    }
    // The list keeps the order of the string, because the tests take entry 0 as the reference.
    return out;
}

// One option setting of a slot: the parameter record or the two settings.
struct slot_option {
    // The name only labels failures; run passes on just the fields its slot takes, so the others
    // keep their defaults.
    std::string name;
    color_params color{};
    fast_demosaic_params fast{};
    int32_t sharpen_level = 0, denoise_strength = 0;
};

// Every slot gets at least one entry, since the comparison test loops over this list and would
// compare nothing for an empty one: 2 for demosaic_hq, 4 for demosaic_fast, 4 x 4 = 16 for the
// plane filter and 1 for the rest.
std::vector<slot_option> options_of(int slot) {
    std::vector<slot_option> out;
    if (slot == korvan_slot_demosaic_hq) {
        slot_option neutral{"neutral"};
        neutral.color = korvan_host::neutral_color_params();
        out.push_back(neutral);
        // Every stage active, with gains that clip highlights and a matrix
        // that drives channels below zero.
        slot_option full{"every stage"};
        const float m[3][3] = {{1.6f, -0.4f, -0.2f}, {-0.3f, 1.5f, -0.2f}, {0.0f, -0.6f, 1.6f}};
        memcpy(full.color.color_matrix, m, sizeof m);
        full.color.color_matrix_enabled = 1;
        full.color.contrast = 0.7f;
        full.color.brightness = -0.1f;
        full.color.saturation = 1.7f;
        full.color.hue = 0.3f;
        full.color.gain_r = 2.3f;
        full.color.gain_g = 0.8f;
        full.color.gain_b = 1.5f;
        out.push_back(full);
    } else if (slot == korvan_slot_demosaic_fast) {
        // Each group of three sums to 64: 90 - 20 - 6, -12 + 80 - 4 and 3 - 40 + 101.
        const int16_t m[9] = {90, -20, -6, -12, 80, -4, 3, -40, 101};
        for (int apply = 0; apply < 2; ++apply)
            for (int smooth = 0; smooth < 2; ++smooth) {
                slot_option o{std::string(apply ? "matrix" : "no matrix") + (smooth ? ", smoothing" : "")};
                // The matrix is filled in even when apply_matrix is 0, so a variant that used it
                // regardless of the flag would differ from the reference.
                memcpy(o.fast.matrix, m, sizeof m);
                o.fast.apply_matrix = uint8_t(apply);
                o.fast.smooth_green = uint8_t(smooth);
                out.push_back(o);
            }
    } else if (slot == korvan_slot_plane_filter) {
        for (int32_t level : {0, 1, 7, 14})
            for (int32_t strength : {0, 3, 10, 31}) {
                slot_option o{"sharpen " + std::to_string(level) + ", denoise " + std::to_string(strength)};
                o.sharpen_level = level;
                o.denoise_strength = strength;
                out.push_back(o);
            }
    } else {
        out.push_back(slot_option{"no options"});
    }
    return out;
}

// Each slot listed needs its branch in options_of and run; a slot without one would fall into
// their last branch and be run as yuv_to_rgb.
constexpr int slots[] = {korvan_slot_demosaic_hq, korvan_slot_demosaic_fast, korvan_slot_plane_filter,
                         korvan_slot_yuv_to_rgb};

// Planes of one image in one allocation, each row `skew` bytes past a
// 64-byte boundary plus the pitch's slack.
struct frame {
    // buffer points into this vector, so a copied frame would still refer to the planes of the
    // original.
    std::vector<uint8_t> bytes;
    size_t start = 0, size = 0;  // the planes' bytes, padding included
    img_buffer buffer{};

    frame(const format_info &f, int32_t w, int32_t h, size_t skew, size_t slack, std::mt19937 &rng) {
        const size_t row = size_t(w) * size_t(f.pixel_bytes);
        // Rounding up to 64 keeps the pitch a multiple of 64, so each row has the same
        // misalignment as row 0; an even slack adds another 64 bytes. A row of 33 bytes with slack
        // 5 gives 64, a row of 32 with slack 0 gives 64 + 64 = 128.
        const size_t pitch = (row + slack + 63) / 64 * 64 + (slack % 2 ? 0 : 64);
        const size_t plane = pitch * size_t(h);
        // The 128 spare bytes cover start, which is at most 64 + skew, so skew must not exceed 64.
        bytes.resize(plane * size_t(f.planes) + 128);
        // Data at 16 past a boundary with skew 3 gives start 64 - 16 + 3 = 51, which lands at 67,
        // that is 3 past the next boundary.
        start = 64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64 + skew;
        size = plane * size_t(f.planes);
        // Padding gets random bytes too, so that planes() can show a write past the end of a row.
        for (size_t i = 0; i < size; ++i) bytes[start + i] = uint8_t(rng());
        uint8_t *base = bytes.data() + start;
        buffer.type = img_type{f.fourcc, w, h, 0};
        for (int k = 0; k < f.planes; ++k)
            buffer.planes[k] = img_plane{base + plane * size_t(k), int32_t(pitch)};
    }
    std::vector<uint8_t> planes() const {
        return std::vector<uint8_t>(bytes.begin() + long(start), bytes.begin() + long(start + size));
    }
};

korvan_host::status run(korvan_host::runner &r, int slot, const img_buffer &dst, const img_buffer &src,
                        const slot_option &o) {
    switch (slot) {
        case korvan_slot_demosaic_hq: return r.demosaic_hq(dst, src, o.color);
        case korvan_slot_demosaic_fast: return r.demosaic_fast(dst, src, o.fast);
        case korvan_slot_plane_filter: return r.plane_filter(dst, src, o.sharpen_level, o.denoise_strength);
        default: return r.yuv_to_rgb(dst, src);
    }
}

struct size_case {
    int32_t width, height;
    size_t skew, slack;
};
// Widths around the vector groups of every kernel (8 to 64 pixels), row
// starts aligned for streaming stores and not, pitches with and without
// slack.
constexpr size_case sizes[] = {
    {32, 6, 0, 0}, {33, 7, 3, 5}, {64, 8, 0, 64}, {95, 9, 16, 1},
    {130, 12, 5, 0}, {255, 10, 0, 7}, {512, 16, 32, 0}, {1001, 6, 8, 3}, {2050, 5, 4, 0},
};

class Variants : public ::testing::Test {
protected:
    // Loads the modules once for all tests of the suite. A variant that cannot run stays in the
    // list unloaded, which keeps the reference at index 0 and leaves its status at the default, so
    // tests look at runs first.
    static void SetUpTestSuite() {
        for (const variant_file &v : built_variants()) {
            loaded_variant l;
            l.name = v.name;
            l.runs = korvan_test::processor_runs_variant(v.name.c_str());
            if (l.runs) l.status = l.m.load(v.path);
            variants().push_back(std::move(l));
        }
    }
    struct loaded_variant {
        std::string name;
        bool runs = false;
        korvan_host::module m;
        korvan_host::status status;
    };
    // Function-local static: built on first use and kept until the program ends, so the loaded
    // modules stay available to each test that follows.
    static std::vector<loaded_variant> &variants() {
        static std::vector<loaded_variant> v;
        return v;
    }
};

TEST_F(Variants, EveryVariantTheProcessorRunsLoads) {
    ASSERT_GE(variants().size(), 2u);
    ASSERT_TRUE(variants()[0].runs) << "the reference variant " << variants()[0].name;
    for (const loaded_variant &v : variants())
        if (v.runs) {
            EXPECT_TRUE(v.status.ok()) << v.name << ": " << v.status.message();
        }
}

TEST_F(Variants, SelectorsAcceptTheSamePairs) {
    const korvan_host::module &ref = variants()[0].m;
    for (size_t i = 1; i < variants().size(); ++i) {
        const loaded_variant &v = variants()[i];
        if (!v.runs || !v.status.ok()) continue;
        for (int slot = 1; slot <= korvan_slot_count; ++slot) {
            // Both modules must have the selector or both lack it; the assertion stops the test
            // before a null one is called below.
            ASSERT_EQ(ref.selector(slot) == nullptr, v.m.selector(slot) == nullptr) << v.name << " slot " << slot;
            if (ref.selector(slot) == nullptr) continue;
            for (const format_info &s : known_formats)
                for (const format_info &d : known_formats)
                    for (int32_t w : {0, 1, 7, 8, 15, 16, 31, 32, 33, 64, 4096})
                        for (int32_t h : {0, 1, 2, 5, 64}) {
                            const img_type dt{d.fourcc, w, h, 0}, st{s.fourcc, w, h, 0};
                            // Only null or not is compared, as the function addresses of two
                            // modules differ.
                            EXPECT_EQ(ref.selector(slot)(dt, st) != nullptr, v.m.selector(slot)(dt, st) != nullptr)
                                << v.name << " slot " << slot << " " << w << "x" << h;
                        }
        }
    }
}

TEST_F(Variants, EveryPairAndOptionWritesTheReferenceBytes) {
    const korvan_host::module &ref = variants()[0].m;
    korvan_host::runner ref_runner(ref, 1);
    bool compared = false;
    for (size_t i = 1; i < variants().size(); ++i) {
        const loaded_variant &v = variants()[i];
        if (!v.runs || !v.status.ok()) continue;
        korvan_host::runner runner(v.m, 3);
        // Reseeded for each variant, and advanced only for pairs the reference accepts, so every
        // variant is tested on the same frames.
        std::mt19937 rng(2024);
        for (int slot : slots)
            for (const format_info &s : known_formats)
                for (const format_info &d : known_formats)
                    for (const slot_option &o : options_of(slot))
                        for (const size_case &z : sizes) {
                            const img_type dt{d.fourcc, z.width, z.height, 0}, st{s.fourcc, z.width, z.height, 0};
                            if (ref.selector(slot)(dt, st) == nullptr) continue;
                            SCOPED_TRACE(::testing::Message()
                                         << v.name << " slot " << slot << " " << std::string(reinterpret_cast<const char *>(&s.fourcc), 4)
                                         << " to " << std::string(reinterpret_cast<const char *>(&d.fourcc), 4) << ", "
                                         << o.name << ", " << z.width << "x" << z.height);
                            const uint32_t seed = uint32_t(rng());
                            // want and got begin with the same random bytes, so bytes that neither
                            // run writes, padding included, compare equal, while a stray write by
                            // one of them can show.
                            std::mt19937 src_rng(seed), dst_rng(seed + 1), dst2_rng(seed + 1);
                            const frame src(s, z.width, z.height, z.skew, z.slack, src_rng);
                            frame want(d, z.width, z.height, z.skew, z.slack, dst_rng);
                            frame got(d, z.width, z.height, z.skew, z.slack, dst2_rng);
                            ASSERT_TRUE(run(ref_runner, slot, want.buffer, src.buffer, o).ok());
                            // Whole, then in stripes of a few rows each.
                            for (unsigned stripes : {1u, 3u}) {
                                runner.set_stripes(stripes);
                                ASSERT_TRUE(run(runner, slot, got.buffer, src.buffer, o).ok());
                                ASSERT_TRUE(want.planes() == got.planes()) << stripes << " stripes";
                            }
                            compared = true;
                        }
    }
    // Without this, a processor that runs only the reference would report a pass with nothing
    // compared.
    if (!compared) GTEST_SKIP() << "no variant beside the reference runs on this processor";
}

}  // namespace
