// libFuzzer target: turns its input into a selector query, a buffer
// geometry and parameters, and when the selector accepts, runs the
// transform on guarded planes and checks it:
//  - nothing outside the rows it may touch is read (rows end or begin at
//    inaccessible pages; rows beyond the buffer are inaccessible unless the
//    source flags declare them readable) or written (destination padding,
//    outer rows and the source stay as they were);
//  - the result equals the scalar model of the test suite;
//  - the same frame cut into stripes and run by the host runner gives the
//    same bytes.
//
// Input layout (missing bytes read as zero):
//   slot, source code, destination code (an index into the known codes, or
//   a raw 32-bit code), width, height, destination size change, source
//   flags, destination flags, per-plane layout bytes (3 source, 3
//   destination), stripe count, the slot's parameter bytes (color_params,
//   fast_demosaic_params or two settings, any bit patterns), then sample
//   bytes repeated over the source.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "formats/format_registry.h"
#include "host/korvan_host.h"
#include "korvan_img_filter.h"
#include "tests/models/demosaic_fast_model.h"
#include "tests/models/demosaic_hq_model.h"
#include "tests/models/plane_filter_model.h"
#include "tests/models/yuv_to_rgb_model.h"
#include "tests/support/guarded_plane.h"

extern "C" void *korvan_img_filter_get_function_address(const char *name);

namespace {

using korvan_test::guard_side;
using korvan_test::guarded_plane;
using korvan_test::plane_options;

using korvan::format_info;
constexpr auto fcc = korvan::fourcc;
constexpr auto &known = korvan::transform_formats;
constexpr int known_count = korvan::transform_format_count;

// The row of a format some transform takes, or null.
const format_info *info(uint32_t code) {
    const format_info &f = korvan::format_of(code);
    return korvan::is_transform_format(f) ? &f : nullptr;
}

// Reads the input front to back; past its end every read gives zeros.
struct reader {
    const uint8_t *p;
    size_t n;
    uint8_t u8() { return n ? (--n, *p++) : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(u8()) << (8 * i);
        return v;
    }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    void bytes(void *out, size_t count) {
        for (size_t i = 0; i < count; ++i) static_cast<uint8_t *>(out)[i] = u8();
    }
};

uint32_t read_code(reader &in) {
    const uint8_t b = in.u8();
    return b < 240 ? known[b % known_count].fourcc : in.u32();
}

// Sizes: mostly small enough to run quickly, sometimes any 32-bit value.
int32_t read_width(reader &in) {
    const uint16_t w = in.u16();
    return (w & 0x8000) ? int32_t(in.u32()) : int32_t(w & 0x3FF);
}
int32_t read_height(reader &in) {
    const uint8_t h = in.u8();
    return h == 255 ? int32_t(in.u32()) : int32_t(h & 63);
}

constexpr int32_t max_width = 1023, max_height = 63;

// Rows the transform of a slot reads beyond its buffer where flags allow.
int extra_rows(int slot) { return slot == 2 ? 1 : slot == 6 ? 0 : 2; }

// One plane on guarded memory. layout byte: bit 0 pitch sign, bit 1 guard
// before the row start (else after the row end), bit 2 packed rows (else
// one page run per row), bits 3..7 extra pitch bytes for packed rows.
// offset: rows start this many bytes after a guarded position (rows whose
// end touches the guard only), which varies their alignment.
struct plane_on_pages {
    std::unique_ptr<guarded_plane> plane;
    int first;       // plane row of buffer row 0
    size_t offset;   // bytes before each row's start
    size_t row_bytes;

    plane_on_pages(size_t bytes, int rows, int above, int below, int outer, uint8_t layout, uint8_t offset_byte)
        : first(above), row_bytes(bytes) {
        const bool before = (layout & 2) != 0;
        offset = before ? 0 : offset_byte % 16;
        plane_options o;
        o.row_bytes = bytes + offset;
        o.rows = rows + above + below;
        o.pitch_sign = (layout & 1) ? -1 : +1;
        o.side = before ? guard_side::before_row : guard_side::after_row;
        o.outer_rows = outer;
        o.packed_pitch = (layout & 4) ? int32_t(o.row_bytes + (layout >> 3)) : 0;
        plane.reset(new guarded_plane(o));
    }
    uint8_t *row(int r) const { return plane->row(r + first) + offset; }
    img_plane entry() const { return img_plane{row(0), plane->pitch()}; }
};

struct image {
    std::vector<plane_on_pages> planes;
    img_buffer buffer;

    image(const format_info &f, int32_t w, int32_t h, uint32_t flags, int above, int below, int outer,
          const uint8_t (&layouts)[3], const uint8_t (&offsets)[3]) {
        for (int k = 0; k < f.planes; ++k)
            planes.emplace_back(size_t(w) * size_t(f.pixel_bytes), h, above, below, outer, layouts[k], offsets[k]);
        memset(&buffer, 0, sizeof buffer);
        buffer.type = img_type{f.fourcc, w, h, 0x5A5A5A5Au};
        buffer.flags = flags;
        // Entries the format does not use hold addresses nothing may follow.
        for (int k = 0; k < 4; ++k)
            buffer.planes[k] = k < f.planes ? planes[size_t(k)].entry()
                                            : img_plane{reinterpret_cast<uint8_t *>(uintptr_t(16 * k + 1)), -3};
    }
    void fill_random(uint64_t seed) {
        for (plane_on_pages &p : planes) p.plane->fill_random(seed++);
    }
    void snapshot() {
        for (plane_on_pages &p : planes) p.plane->snapshot();
    }
    // Every accessible byte outside the rows unchanged since snapshot().
    bool untouched_outside() const {
        for (const plane_on_pages &p : planes)
            if (p.plane->changed_outside_rows() != 0) return false;
        return true;
    }
    std::vector<uint8_t> contents() const {
        std::vector<uint8_t> out;
        for (const plane_on_pages &p : planes) {
            const std::vector<uint8_t> c = p.plane->contents();
            out.insert(out.end(), c.begin(), c.end());
        }
        return out;
    }
};

void fail(const char *what) {
    fprintf(stderr, "transform_fuzzer: %s\n", what);
    abort();
}

// A parameter record at the end of an accessible page: reading past it
// faults.
template <typename T>
struct guarded_record {
    guarded_plane page{plane_options{sizeof(T), 1, +1, guard_side::after_row, 0, 0}};
    explicit guarded_record(const T &value) { memcpy(page.row(0), &value, sizeof value); }
    const T *get() const { return reinterpret_cast<const T *>(page.row(0)); }
};

struct slot_params {
    color_params color;
    fast_demosaic_params fast;
    int32_t sharpen_level = 0, denoise_strength = 0;
};

void call_transform(int slot, transform_fn fn, const img_buffer &dst, const img_buffer &src,
                    const slot_params &p) {
    switch (slot) {
        case 1: {
            guarded_record<color_params> rec(p.color);
            reinterpret_cast<demosaic_hq_fn>(fn)(&dst, &src, rec.get());
            break;
        }
        case 2: {
            guarded_record<fast_demosaic_params> rec(p.fast);
            reinterpret_cast<demosaic_fast_fn>(fn)(dst, src, rec.get());
            break;
        }
        case 3: reinterpret_cast<plane_filter_fn>(fn)(dst, src, p.sharpen_level, p.denoise_strength); break;
        default: reinterpret_cast<yuv_to_rgb_fn>(fn)(dst, src); break;
    }
}

korvan_host::status call_runner(korvan_host::runner &r, int slot, const img_buffer &dst, const img_buffer &src,
                                const slot_params &p) {
    switch (slot) {
        case 1: return r.demosaic_hq(dst, src, p.color);
        case 2: return r.demosaic_fast(dst, src, p.fast);
        case 3: return r.plane_filter(dst, src, p.sharpen_level, p.denoise_strength);
        default: return r.yuv_to_rgb(dst, src);
    }
}

// Colour order of row 0 of the Bayer codes slot 1 accepts.
int bayer_phase_of(uint32_t code) {
    if (code == fcc("BA81") || code == fcc("BG16")) return 0;
    if (code == fcc("GRBG") || code == fcc("BA16")) return 2;
    if (code == fcc("RGGB") || code == fcc("RG16")) return 3;
    return 1;
}

int sample_at(const plane_on_pages &p, int bytes, int r, int x) {
    const uint8_t *q = p.row(r) + x * bytes;
    return bytes == 2 ? q[0] | q[1] << 8 : q[0];
}

// The model's bytes for the frame, planes one after another.
std::vector<uint8_t> model_result(int slot, const image &src, const format_info &df, int32_t w, int32_t h,
                                  const slot_params &p) {
    const uint32_t s = src.buffer.type.fourcc, d = df.fourcc;
    std::vector<uint8_t> out;
    const uint32_t flags = src.buffer.flags;
    if (slot == 1) {
        const plane_on_pages &plane = src.planes[0];
        const bool eight_bit = info(s)->pixel_bytes == 1;
        for (const std::vector<uint8_t> &planes : korvan_model::demosaic_hq::model_frame(
                 [&](int r) { return plane.row(r); }, eight_bit, w, h, bayer_phase_of(s), flags, p.color, d,
                 df.planes))
            out.insert(out.end(), planes.begin(), planes.end());
        return out;
    }
    if (slot == 2) {
        const plane_on_pages &plane = src.planes[0];
        return korvan_model::model_frame([&](int r) { return plane.row(r); }, w, h, korvan_model::bayer_code_of(s),
                                         flags, p.fast, df.pixel_bytes);
    }
    if (slot == 3) {
        for (int k = 0; k < df.planes; ++k) {
            const plane_on_pages &plane = src.planes[size_t(k)];
            const std::vector<uint8_t> one = korvan_model::plane_filter::model_plane(
                [&](int r, int x) { return sample_at(plane, df.pixel_bytes, r, x); }, w, h, df.pixel_bytes, k,
                p.sharpen_level, p.denoise_strength, (flags & rows_above_readable) != 0,
                (flags & rows_below_readable) != 0);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }
    // Slot 6: each pixel from the three samples at its position.
    void (*model)(const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *) =
        s == fcc("YUGp") ? (d == fcc("BGR4")   ? korvan_model::model_yuv16_bgr4
                            : d == fcc("BGR3") ? korvan_model::model_yuv16_bgr3
                                               : korvan_model::model_yuv16_rgb6)
                         : (d == fcc("BGR4") ? korvan_model::model_yuv8_bgr4 : korvan_model::model_yuv8_bgr3);
    const size_t sample = s == fcc("YUGp") ? 2 : 1;
    out.resize(size_t(w) * size_t(h) * size_t(df.pixel_bytes));
    uint8_t *o = out.data();
    for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x, o += df.pixel_bytes)
            model(src.planes[0].row(r) + sample * size_t(x), src.planes[1].row(r) + sample * size_t(x),
                  src.planes[2].row(r) + sample * size_t(x), o);
    return out;
}

// Destination contents without the bytes before each row's start.
std::vector<uint8_t> pixels_of(const image &img, int32_t h) {
    std::vector<uint8_t> out;
    for (const plane_on_pages &p : img.planes)
        for (int32_t r = 0; r < h; ++r) out.insert(out.end(), p.row(r), p.row(r) + p.row_bytes);
    return out;
}

const func_list &functions() {
    static const korvan_host::module m = [] {
        korvan_host::module mod;
        if (!mod.attach(reinterpret_cast<korvan_get_function_address_fn>(&korvan_img_filter_get_function_address))
                 .ok())
            fail("the export gives no function list");
        return mod;
    }();
    return m.functions();
}

korvan_host::runner &shared_runner() {
    static korvan_host::module m = [] {
        korvan_host::module mod;
        mod.attach(reinterpret_cast<korvan_get_function_address_fn>(&korvan_img_filter_get_function_address));
        return mod;
    }();
    static korvan_host::runner r(m, 3);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    static const int slots[4] = {1, 2, 3, 6};
    const int slot = slots[in.u8() % 4];
    const uint32_t src_code = read_code(in), dst_code = read_code(in);
    const int32_t w = read_width(in), h = read_height(in);
    const uint8_t size_change = in.u8();
    int32_t dst_w = w, dst_h = h;
    // Size changes wrap around instead of overflowing: any pair of sizes is a
    // valid question to a selector.
    if (size_change & 1) dst_w = int32_t(uint32_t(dst_w) + uint32_t(int32_t(int8_t(size_change) >> 1)));
    if (size_change & 2) dst_h = int32_t(uint32_t(dst_h) + 1u);
    const uint32_t src_flags = in.u32(), dst_flags = in.u32();
    uint8_t src_layout[3], src_offset[3], dst_layout[3], dst_offset[3];
    for (int k = 0; k < 3; ++k) src_layout[k] = in.u8(), src_offset[k] = in.u8();
    for (int k = 0; k < 3; ++k) dst_layout[k] = in.u8(), dst_offset[k] = in.u8();
    const uint8_t stripes = in.u8();
    slot_params params;
    memset(&params, 0, sizeof params);
    if (slot == 1) in.bytes(&params.color, sizeof params.color);
    if (slot == 2) in.bytes(&params.fast, sizeof params.fast);
    if (slot == 3) params.sharpen_level = int32_t(in.u32()), params.denoise_strength = int32_t(in.u32());

    const transform_selector select = KORVAN_SELECTOR(&functions(), slot);
    if (select == nullptr) return 0;
    const transform_fn fn = select(img_type{dst_code, dst_w, dst_h, in.u32()}, img_type{src_code, w, h, 0});
    if (fn == nullptr) return 0;

    // Every accepted pair has equal sizes and known formats.
    const format_info *sf = info(src_code), *df = info(dst_code);
    if (sf == nullptr || df == nullptr) fail("a selector accepted an unknown format");
    if (dst_w != w || dst_h != h) fail("a selector accepted different sizes");
    if (w > max_width || h > max_height) return 0;
    const uint8_t zero_offsets[3] = {0, 0, 0};
    if (w <= 0 || h <= 0) {
        // Nothing may be touched: every plane lies on inaccessible pages.
        image src(*sf, w > 0 ? w : 0, 0, src_flags, 0, 0, 0, src_layout, zero_offsets);
        image dst(*df, w > 0 ? w : 0, 0, dst_flags, 0, 0, 0, dst_layout, zero_offsets);
        src.buffer.type = img_type{src_code, w, h, 0};
        dst.buffer.type = img_type{dst_code, w, h, 0};
        call_transform(slot, fn, dst.buffer, src.buffer, params);
        return 0;
    }

    const int extra = extra_rows(slot);
    const int above = (src_flags & rows_above_readable) ? extra : 0;
    const int below = (src_flags & rows_below_readable) ? extra : 0;
    image src(*sf, w, h, src_flags, above, below, 0, src_layout, src_offset);
    if (in.n > 0) {
        // The rest of the input, repeated over every source row and the rows
        // the flags declare readable.
        size_t i = 0;
        for (plane_on_pages &p : src.planes)
            for (int r = -above; r < h + below; ++r)
                for (size_t x = 0; x < p.row_bytes; ++x, ++i) p.row(r)[x] = in.p[i % in.n];
    } else {
        src.fill_random(size);
    }
    src.snapshot();
    const std::vector<uint8_t> src_before = src.contents();

    image dst(*df, w, h, dst_flags, 0, 0, 1, dst_layout, dst_offset);
    dst.fill_random(size + 17);
    dst.snapshot();
    const std::vector<uint8_t> dst_before = dst.contents();
    call_transform(slot, fn, dst.buffer, src.buffer, params);

    if (!dst.untouched_outside()) fail("the transform wrote outside the destination rows");
    {
        // The bytes before each row's start belong to no row.
        const std::vector<uint8_t> after = dst.contents();
        size_t pos = 0;
        for (const plane_on_pages &p : dst.planes)
            for (int32_t r = 0; r < h; ++r, pos += p.row_bytes + p.offset)
                if (memcmp(&after[pos], &dst_before[pos], p.offset) != 0)
                    fail("the transform wrote before a destination row");
    }
    if (src.contents() != src_before || !src.untouched_outside()) fail("the transform changed its source");

    const std::vector<uint8_t> got = pixels_of(dst, h);
    const std::vector<uint8_t> want = model_result(slot, src, *df, w, h, params);
    if (got != want) fail("the result differs from the scalar model");

    if (stripes >= 2) {
        // The same frame through the runner, cut into stripes.
        image striped(*df, w, h, dst_flags, 0, 0, 1, dst_layout, dst_offset);
        striped.fill_random(size + 17);
        korvan_host::runner &r = shared_runner();
        r.set_stripes(stripes);
        const korvan_host::status s = call_runner(r, slot, striped.buffer, src.buffer, params);
        if (!s.ok()) {
            fprintf(stderr, "runner: %s\n", s.message().c_str());
            fail("the runner refused a frame the transform accepts");
        }
        if (striped.contents() != dst.contents()) fail("striped and whole-frame results differ");
    }
    return 0;
}
