#include "host/buffer_checks.h"
#include "host/korvan_host.h"
#include "host/thread_pool.h"

namespace korvan_host {

namespace {

// How a slot's frames may be cut: stripes start on multiples of `align`
// rows (2 for Bayer sources, whose row 0 sets the colour order), hold at
// least `min_rows` rows, and the transform reads `extra_rows` rows beyond a
// stripe where its flags allow.
struct stripe_geometry {
    int32_t align, min_rows, extra_rows;
};

stripe_geometry geometry_of(int slot) {
    switch (slot) {
        case korvan_slot_demosaic_hq: return {2, 4, 2};
        case korvan_slot_demosaic_fast: return {2, 2, 1};
        case korvan_slot_plane_filter: return {1, 4, 2};
        default: return {1, 1, 0};
    }
}

const char *slot_name(int slot) {
    switch (slot) {
        case korvan_slot_demosaic_hq: return "high-quality demosaic";
        case korvan_slot_demosaic_fast: return "fast demosaic";
        case korvan_slot_plane_filter: return "plane filter";
        case korvan_slot_yuv_to_rgb: return "YUV to RGB";
        default: return "transform";
    }
}

// The buffer of rows first .. first + rows - 1 of a frame: the planes the
// format uses start at the stripe's first row; entries it does not use are
// passed on untouched.
img_buffer stripe_of(const img_buffer &frame, int32_t first, int32_t rows, uint32_t flags) {
    img_buffer b = frame;
    b.type.height = rows;
    b.flags = flags;
    const int planes = planes_of(frame.type.fourcc).planes;
    for (int k = 0; k < planes; ++k)
        b.planes[k].data = frame.planes[k].data + intptr_t(first) * intptr_t(frame.planes[k].pitch);
    return b;
}

}  // namespace

struct runner::pool : thread_pool {
    using thread_pool::thread_pool;
};

runner::runner(const module &m, unsigned threads)
    : module_(m), pool_(new pool(threads == 0 ? hardware_threads() : threads)) {}

runner::~runner() = default;

unsigned runner::threads() const { return pool_->threads(); }

std::vector<int32_t> runner::plan_stripes(int slot, int32_t height, unsigned wanted) {
    const stripe_geometry g = geometry_of(slot);
    if (height <= 0) return {0, height > 0 ? height : 0};
    const int64_t units = height / g.align;
    const int64_t min_units = (g.min_rows + g.align - 1) / g.align;
    int64_t count = units / min_units;
    if (count < 1) count = 1;
    if (int64_t(wanted) < count) count = wanted < 1 ? 1 : wanted;
    std::vector<int32_t> bounds(size_t(count) + 1);
    for (int64_t k = 0; k < count; ++k) bounds[size_t(k)] = int32_t(g.align * (k * units / count));
    bounds[size_t(count)] = height;
    return bounds;
}

template <typename Call>
status runner::run(int slot, transform_fn fn, const img_buffer &dst, const img_buffer &src, Call call) {
    if (!module_.loaded()) return status(error_kind::not_loaded, "no filter module is loaded");
    if (fn == nullptr) {
        const transform_selector select = module_.selector(slot);
        if (select == nullptr)
            return status(error_kind::pair_refused,
                          "the module offers no " + std::string(slot_name(slot)) + " (slot " +
                              std::to_string(slot) + " is empty)");
        fn = select(dst.type, src.type);
    }
    if (fn == nullptr)
        return status(error_kind::pair_refused,
                      "the module's " + std::string(slot_name(slot)) + " does not convert " +
                          fourcc_text(src.type.fourcc) + " " + std::to_string(src.type.width) + "x" +
                          std::to_string(src.type.height) + " to " + fourcc_text(dst.type.fourcc) + " " +
                          std::to_string(dst.type.width) + "x" + std::to_string(dst.type.height));
    // An accepted frame without pixels (the YUV conversions accept any equal
    // sizes) has nothing to compute.
    if (src.type.width <= 0 || src.type.height <= 0) return status();

    status s = check_buffer(src, "source");
    if (s.ok()) s = check_buffer(dst, "destination");
    if (s.ok())
        s = check_overlaps(dst, src, geometry_of(slot).extra_rows,
                           slot == korvan_slot_plane_filter ? error_kind::in_place
                                                            : error_kind::overlapping_planes);
    if (!s.ok()) return s;

    const std::vector<int32_t> bounds = plan_stripes(slot, src.type.height, stripes_per_frame());
    const unsigned count = unsigned(bounds.size() - 1);
    pool_->run(count, [&](unsigned k) {
        // Inner edges read the neighbour stripes' rows; the frame's own
        // edges keep the caller's bits, and bits above bit 1 pass through.
        uint32_t flags = src.flags;
        if (k > 0) flags |= rows_above_readable;
        if (k + 1 < count) flags |= rows_below_readable;
        const int32_t first = bounds[k], rows = bounds[k + 1] - bounds[k];
        call(fn, stripe_of(dst, first, rows, dst.flags), stripe_of(src, first, rows, flags));
    });
    return status();
}

status runner::demosaic_hq(transform_fn fn, const img_buffer &dst, const img_buffer &src,
                           const color_params &params) {
    return run(korvan_slot_demosaic_hq, fn, dst, src, [&](transform_fn f, const img_buffer &d, const img_buffer &s) {
        reinterpret_cast<demosaic_hq_fn>(f)(&d, &s, &params);
    });
}

status runner::demosaic_fast(transform_fn fn, const img_buffer &dst, const img_buffer &src,
                             const fast_demosaic_params &params) {
    return run(korvan_slot_demosaic_fast, fn, dst, src, [&](transform_fn f, const img_buffer &d, const img_buffer &s) {
        reinterpret_cast<demosaic_fast_fn>(f)(d, s, &params);
    });
}

status runner::plane_filter(transform_fn fn, const img_buffer &dst, const img_buffer &src, int32_t sharpen_level,
                            int32_t denoise_strength) {
    return run(korvan_slot_plane_filter, fn, dst, src, [&](transform_fn f, const img_buffer &d, const img_buffer &s) {
        reinterpret_cast<plane_filter_fn>(f)(d, s, sharpen_level, denoise_strength);
    });
}

status runner::yuv_to_rgb(transform_fn fn, const img_buffer &dst, const img_buffer &src) {
    return run(korvan_slot_yuv_to_rgb, fn, dst, src, [&](transform_fn f, const img_buffer &d, const img_buffer &s) {
        reinterpret_cast<yuv_to_rgb_fn>(f)(d, s);
    });
}

// Without a transform: the slot's selector is asked for the buffers' types.
status runner::demosaic_hq(const img_buffer &dst, const img_buffer &src, const color_params &params) {
    return demosaic_hq(nullptr, dst, src, params);
}

status runner::demosaic_fast(const img_buffer &dst, const img_buffer &src, const fast_demosaic_params &params) {
    return demosaic_fast(nullptr, dst, src, params);
}

status runner::plane_filter(const img_buffer &dst, const img_buffer &src, int32_t sharpen_level,
                            int32_t denoise_strength) {
    return plane_filter(nullptr, dst, src, sharpen_level, denoise_strength);
}

status runner::yuv_to_rgb(const img_buffer &dst, const img_buffer &src) { return yuv_to_rgb(nullptr, dst, src); }

}  // namespace korvan_host
