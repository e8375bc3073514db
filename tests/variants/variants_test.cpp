// Every module variant against the reference (the AVX module), byte for
// byte: the selectors accept and refuse the same pairs, and every accepted
// pair writes the same bytes for random frames of several sizes, alignments
// and pitches, with each option of its slot, called whole and cut into
// stripes by the host runner. Where the AVX module is built (x86), each
// variant is compared with it directly; everywhere, each variant's results
// are compared with checksums of the AVX module's, stored beside this file,
// so that targets without it (AArch64) are held to the same bytes. A variant
// this processor cannot run is skipped.
//
// After a deliberate change of the reference's output, the stored checksums
// are rewritten from the AVX module (in the source folder, x86 build in build/) by
//   KORVAN_WRITE_CHECKSUMS=tests/variants/reference_checksums.txt build/korvan_variants_test --gtest_filter=*Stored*
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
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

std::string fourcc_text(uint32_t fourcc) { return std::string(reinterpret_cast<const char *>(&fourcc), 4); }

std::string hex(uint64_t x, int digits) {
    std::ostringstream out;
    out << std::hex;
    out.width(digits);
    out.fill('0');
    out << x;
    return out.str();
}

// FNV-1a, 64 bits.
uint64_t checksum(const std::string &bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}
uint64_t checksum(const std::vector<uint8_t> &bytes) { return checksum(std::string(bytes.begin(), bytes.end())); }

// One accepted pair, option and size, with the seed of its random frames.
struct run_case {
    int slot;
    const format_info *src, *dst;
    const slot_option *option;
    size_t option_index;
    size_case size;
    uint32_t seed;

    // Its name in the stored checksums: slot, FourCCs, option, size.
    std::string key() const {
        return "case " + std::to_string(slot) + " " + hex(src->fourcc, 8) + " " + hex(dst->fourcc, 8) + " " +
               std::to_string(option_index) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
    }
    std::string trace() const {
        return "slot " + std::to_string(slot) + " " + fourcc_text(src->fourcc) + " to " + fourcc_text(dst->fourcc) +
               ", " + option->name + ", " + std::to_string(size.width) + "x" + std::to_string(size.height);
    }
};

// Every pair, option and size the module's selectors accept, in one fixed
// order, each with its own seed; the walk ends at the first failure.
template <typename F>
void for_each_case(const korvan_host::module &m, F f) {
    std::mt19937 rng(2024);
    for (int slot : slots) {
        const std::vector<slot_option> options = options_of(slot);
        for (const format_info &s : known_formats)
            for (const format_info &d : known_formats)
                for (size_t o = 0; o < options.size(); ++o)
                    for (const size_case &z : sizes) {
                        const img_type dt{d.fourcc, z.width, z.height, 0}, st{s.fourcc, z.width, z.height, 0};
                        if (m.selector(slot)(dt, st) == nullptr) continue;
                        f(run_case{slot, &s, &d, &options[o], o, z, uint32_t(rng())});
                        if (::testing::Test::HasFailure()) return;
                    }
    }
}

// The destination planes (padding included) after one case on a runner
// cut into `stripes`.
std::vector<uint8_t> result_of(korvan_host::runner &r, const run_case &c, unsigned stripes) {
    std::mt19937 src_rng(c.seed), dst_rng(c.seed + 1);
    const size_case &z = c.size;
    const frame src(*c.src, z.width, z.height, z.skew, z.slack, src_rng);
    frame dst(*c.dst, z.width, z.height, z.skew, z.slack, dst_rng);
    r.set_stripes(stripes);
    EXPECT_TRUE(run(r, c.slot, dst.buffer, src.buffer, *c.option).ok());
    return dst.planes();
}

// Which pairs of types and sizes the slot's selector accepts, one
// character each.
std::string acceptance(const korvan_host::module &m, int slot) {
    std::string out;
    if (m.selector(slot) == nullptr) return out;
    for (const format_info &s : known_formats)
        for (const format_info &d : known_formats)
            for (int32_t w : {0, 1, 7, 8, 15, 16, 31, 32, 33, 64, 4096})
                for (int32_t h : {0, 1, 2, 5, 64}) {
                    const img_type dt{d.fourcc, w, h, 0}, st{s.fourcc, w, h, 0};
                    out += m.selector(slot)(dt, st) != nullptr ? '1' : '0';
                }
    return out;
}

// The stored checksums: "<key> <checksum>" per line, '#' lines aside.
std::map<std::string, std::string> stored_checksums() {
    std::map<std::string, std::string> out;
    std::ifstream in(KORVAN_REFERENCE_CHECKSUMS);
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.rfind(' ');
        if (line.empty() || line[0] == '#' || space == std::string::npos) continue;
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

class Variants : public ::testing::Test {
protected:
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
        bool usable() const { return runs && status.ok(); }
    };
    static std::vector<loaded_variant> &variants() {
        static std::vector<loaded_variant> v;
        return v;
    }
};

TEST_F(Variants, EveryVariantTheProcessorRunsLoads) {
    ASSERT_FALSE(variants().empty());
    ASSERT_TRUE(variants()[0].runs) << "the first variant " << variants()[0].name;
    for (const loaded_variant &v : variants())
        if (v.runs) {
            EXPECT_TRUE(v.status.ok()) << v.name << ": " << v.status.message();
        }
}

TEST_F(Variants, SelectorsAcceptTheSamePairs) {
    const std::map<std::string, std::string> stored = stored_checksums();
    ASSERT_FALSE(stored.empty()) << "no checksums in " << KORVAN_REFERENCE_CHECKSUMS;
    const korvan_host::module &first = variants()[0].m;
    for (const loaded_variant &v : variants()) {
        if (!v.usable()) continue;
        for (int slot = 1; slot <= korvan_slot_count; ++slot) {
            const std::string accepted = acceptance(v.m, slot);
            const auto want = stored.find("accept " + std::to_string(slot));
            EXPECT_EQ(want == stored.end() ? "refused" : want->second,
                      accepted.empty() ? "refused" : hex(checksum(accepted), 16))
                << v.name << " slot " << slot << " against the AVX module's stored acceptance";
            EXPECT_EQ(acceptance(first, slot), accepted) << v.name << " slot " << slot << " against " << variants()[0].name;
        }
    }
}

TEST_F(Variants, EveryPairAndOptionWritesTheReferenceBytes) {
    const korvan_host::module &ref = variants()[0].m;
    korvan_host::runner ref_runner(ref, 1);
    bool compared = false;
    for (size_t i = 1; i < variants().size(); ++i) {
        const loaded_variant &v = variants()[i];
        if (!v.usable()) continue;
        korvan_host::runner runner(v.m, 3);
        for_each_case(ref, [&](const run_case &c) {
            SCOPED_TRACE(v.name + " " + c.trace());
            const std::vector<uint8_t> want = result_of(ref_runner, c, 1);
            // Whole, then in stripes of a few rows each.
            for (unsigned stripes : {1u, 3u}) ASSERT_TRUE(want == result_of(runner, c, stripes)) << stripes << " stripes";
            compared = true;
        });
    }
    if (!compared) GTEST_SKIP() << "no variant beside " << variants()[0].name << " runs here";
}

TEST_F(Variants, EveryPairAndOptionWritesTheStoredChecksums) {
    if (const char *out = getenv("KORVAN_WRITE_CHECKSUMS")) {
        ASSERT_EQ(variants()[0].name, "avx1") << "the stored checksums are the AVX module's";
        ASSERT_TRUE(variants()[0].usable());
        korvan_host::runner runner(variants()[0].m, 1);
        std::ofstream file(out);
        file << "# Checksums (FNV-1a, 64 bits) of the AVX module's results in tests/variants/variants_test.cpp:\n"
                "# which pairs each slot accepts, and the destination planes of every accepted case.\n";
        for (int slot = 1; slot <= korvan_slot_count; ++slot) {
            const std::string accepted = acceptance(variants()[0].m, slot);
            if (!accepted.empty()) file << "accept " << slot << " " << hex(checksum(accepted), 16) << "\n";
        }
        for_each_case(variants()[0].m, [&](const run_case &c) {
            file << c.key() << " " << hex(checksum(result_of(runner, c, 1)), 16) << "\n";
        });
        ASSERT_TRUE(file.flush().good()) << out;
        return;
    }
    const std::map<std::string, std::string> stored = stored_checksums();
    ASSERT_FALSE(stored.empty()) << "no checksums in " << KORVAN_REFERENCE_CHECKSUMS;
    size_t stored_cases = 0;
    for (const auto &entry : stored) stored_cases += entry.first.compare(0, 5, "case ") == 0;
    for (const loaded_variant &v : variants()) {
        if (!v.usable()) continue;
        korvan_host::runner runner(v.m, 3);
        size_t cases = 0;
        for_each_case(v.m, [&](const run_case &c) {
            SCOPED_TRACE(v.name + " " + c.trace());
            const auto want = stored.find(c.key());
            ASSERT_TRUE(want != stored.end()) << "a case the AVX module refuses";
            for (unsigned stripes : {1u, 3u})
                ASSERT_EQ(want->second, hex(checksum(result_of(runner, c, stripes)), 16)) << stripes << " stripes";
            ++cases;
        });
        EXPECT_EQ(cases, stored_cases) << v.name << " accepts fewer cases than the AVX module";
    }
}

}  // namespace
