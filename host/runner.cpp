#include "host/buffer_checks.h"
#include "host/korvan_host.h"
#include "host/thread_pool.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>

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

bool same_type(const img_type &a, const img_type &b) {
    return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height;
}

std::string type_text(const img_type &t) {
    return fourcc_text(t.fourcc) + " " + std::to_string(t.width) + "x" + std::to_string(t.height);
}

}  // namespace

struct runner::pool : thread_pool {
    using thread_pool::thread_pool;
};

// Rows the module writes for a sink, one set per thread, kept from frame
// to frame; `frame` lets one frame at a time use them.
struct runner::scratch {
    std::mutex frame;
    std::vector<std::vector<uint8_t>> per_thread;
};

unsigned thread_limit() { return 4 * hardware_threads(); }

// The pool never throws (it starts the workers it can); without memory for
// it the runner works on the calling thread alone.
runner::runner(const module &m, unsigned threads)
    : module_(m),
      pool_(new (std::nothrow) pool(threads == 0 ? hardware_threads() : threads < thread_limit() ? threads
                                                                                               : thread_limit())),
      scratch_(new (std::nothrow) scratch) {}

runner::~runner() = default;

unsigned runner::threads() const { return pool_ ? pool_->threads() : 1; }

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
status runner::run(int slot, const prepared_transform *t, const img_buffer &dst, const img_buffer &src,
                   const stripe_sink *sink, Call call) {
    // Messages, stripe plans and scratch rows take memory; a system without
    // it gets a status, not an exception. The message fits in a string's
    // own bytes.
    try {
        return run_checked(slot, t, dst, src, sink, call);
    } catch (...) {
        return status(error_kind::no_resources, "out of memory");
    }
}

template <typename Call>
status runner::run_checked(int slot, const prepared_transform *t, const img_buffer &dst, const img_buffer &src,
                           const stripe_sink *sink, Call call) {
    if (!module_.loaded()) return status(error_kind::not_loaded, "no filter module is loaded");
    transform_fn fn = nullptr;
    if (t == nullptr) {
        const transform_selector select = module_.selector(slot);
        if (select == nullptr)
            return status(error_kind::pair_refused,
                          "the module offers no " + std::string(slot_name(slot)) + " (slot " +
                              std::to_string(slot) + " is empty)");
        fn = select(dst.type, src.type);
    } else {
        if (t->slot != slot)
            return status(error_kind::wrong_transform,
                          "a transform prepared for slot " + std::to_string(t->slot) + " was given to the " +
                              slot_name(slot) + " (slot " + std::to_string(slot) + ")");
        if (t->fn != nullptr && !(same_type(t->dst, dst.type) && same_type(t->src, src.type)))
            return status(error_kind::wrong_transform,
                          "the " + std::string(slot_name(slot)) + " was prepared for " + type_text(t->src) +
                              " to " + type_text(t->dst) + ", not for " + type_text(src.type) + " to " +
                              type_text(dst.type));
        fn = t->fn;
    }
    if (fn == nullptr)
        return status(error_kind::pair_refused, "the module's " + std::string(slot_name(slot)) +
                                                    " does not convert " + type_text(src.type) + " to " +
                                                    type_text(dst.type));
    // Accepted frames with a negative size (the YUV conversions of
    // 16-bit frames accept any equal sizes) describe no image.
    if (src.type.width < 0 || src.type.height < 0 || dst.type.width < 0 || dst.type.height < 0)
        return status(error_kind::bad_buffer, "a frame of negative size (" + type_text(src.type) + " to " +
                                                  type_text(dst.type) + ") holds no image");
    // An accepted frame without pixels has nothing to compute.
    if (src.type.width == 0 || src.type.height == 0) return status();

    const bool in_scratch = sink != nullptr && sink->where() == stripe_sink::rows::scratch;
    const format_planes out = planes_of(dst.type.fourcc);
    status s = check_buffer(src, "source");
    if (s.ok() && !in_scratch) s = check_buffer(dst, "destination");
    if (s.ok() && !in_scratch)
        s = check_overlaps(dst, src, geometry_of(slot).extra_rows,
                           slot == korvan_slot_plane_filter ? error_kind::in_place
                                                            : error_kind::overlapping_planes);
    if (s.ok() && out.planes == 0)
        s = status(error_kind::bad_buffer, "destination format " + fourcc_text(dst.type.fourcc) +
                                               " is none the runner knows");
    if (!s.ok()) return s;

    const unsigned threads = pool_ ? active_threads() : 1;
    unsigned wanted = stripes_per_frame();
    const stripe_geometry g = geometry_of(slot);
    int32_t margin = in_scratch ? std::max(sink->margin_rows(), 0) : 0;
    margin = (margin + g.align - 1) / g.align * g.align;
    // With a sink: stripes whose output fits a core's cache, and with
    // margins of at least 16 times the margin.
    const int64_t row_bytes = int64_t(dst.type.width) * out.pixel_bytes;
    if (sink != nullptr) {
        const int64_t frame_bytes = row_bytes * out.planes * dst.type.height;
        int64_t fine = (frame_bytes + sink_stripe_bytes - 1) / sink_stripe_bytes;
        if (margin > 0) fine = std::min<int64_t>(fine, dst.type.height / (16 * margin));
        if (fine > int64_t(wanted)) wanted = unsigned(fine < int64_t(1) << 24 ? fine : int64_t(1) << 24);
    }
    const std::vector<int32_t> bounds = plan_stripes(slot, src.type.height, wanted);
    const unsigned count = unsigned(bounds.size() - 1);

    // Scratch rows: a pitch of whole 16-byte units, the first row 8 bytes
    // past a 16-byte boundary, so every row starts off one.
    std::unique_lock<std::mutex> scratch_lock;
    const int64_t pitch = (row_bytes + 15) / 16 * 16;
    int32_t most_rows = 0;
    if (in_scratch) {
        if (!scratch_) return status(error_kind::no_resources, "out of memory");
        if (pitch > INT32_MAX)
            return status(error_kind::bad_buffer, "rows of " + type_text(dst.type) + " are too long for scratch rows");
        for (unsigned k = 0; k < count; ++k) most_rows = std::max(most_rows, bounds[k + 1] - bounds[k]);
        most_rows += 2 * std::min(margin, src.type.height);
        scratch_lock = std::unique_lock<std::mutex>(scratch_->frame);
        const size_t bytes = size_t(pitch) * size_t(out.planes) * size_t(most_rows) + 64;
        if (scratch_->per_thread.size() < threads) scratch_->per_thread.resize(threads);
        for (unsigned k = 0; k < threads; ++k)
            if (scratch_->per_thread[k].size() < bytes) {
                scratch_->per_thread[k].clear();
                scratch_->per_thread[k].shrink_to_fit();
                scratch_->per_thread[k].resize(bytes);
            }
    }

    auto stripe = [&](unsigned k, unsigned thread) {
        // Inner edges read the neighbour stripes' rows; the frame's own
        // edges keep the caller's bits, and bits above bit 1 pass through.
        const int32_t first = bounds[k], rows = bounds[k + 1] - bounds[k];
        // The rows the module writes: the stripe's, and its margins inside
        // the frame.
        const int32_t lo = std::max(first - margin, 0), hi = std::min(first + rows + margin, src.type.height);
        uint32_t flags = src.flags;
        if (lo > 0) flags |= rows_above_readable;
        if (hi < src.type.height) flags |= rows_below_readable;
        img_buffer d;
        if (in_scratch) {
            uint8_t *data = scratch_->per_thread[thread].data();
            uint8_t *base = data + ((16 - (uintptr_t(data) & 15)) & 15) + 8;
            d = dst;
            d.type.height = hi - lo;
            d.flags = 0;
            for (int p = 0; p < out.planes; ++p)
                d.planes[p] = img_plane{base + int64_t(p) * pitch * most_rows, int32_t(pitch)};
        } else {
            d = stripe_of(dst, first, rows, dst.flags);
        }
        call(fn, d, stripe_of(src, lo, hi - lo, flags));
        if (sink == nullptr) return;
        // The module's streaming stores are ordered before the pass reads them.
        if (!in_scratch) store_fence();
        d.flags = 0;
        if (margin > 0)
            sink->stripe_written_with_margins(d, lo, first, rows);
        else
            sink->stripe_written(d, first);
    };
    if (pool_) {
        pool_->run_on(count, threads, stripe);
    } else {
        for (unsigned k = 0; k < count; ++k) stripe(k, 0);
        store_fence();
    }
    return status();
}

namespace {

// The calling form of each slot's transforms.
struct hq_call {
    const color_params &params;
    void operator()(transform_fn f, const img_buffer &d, const img_buffer &s) const {
        reinterpret_cast<demosaic_hq_fn>(f)(&d, &s, &params);
    }
};
struct fast_call {
    const fast_demosaic_params &params;
    void operator()(transform_fn f, const img_buffer &d, const img_buffer &s) const {
        reinterpret_cast<demosaic_fast_fn>(f)(d, s, &params);
    }
};
struct plane_filter_call {
    int32_t sharpen_level, denoise_strength;
    void operator()(transform_fn f, const img_buffer &d, const img_buffer &s) const {
        reinterpret_cast<plane_filter_fn>(f)(d, s, sharpen_level, denoise_strength);
    }
};
struct yuv_call {
    void operator()(transform_fn f, const img_buffer &d, const img_buffer &s) const {
        reinterpret_cast<yuv_to_rgb_fn>(f)(d, s);
    }
};

}  // namespace

status runner::demosaic_hq(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                           const color_params &params) {
    return run(korvan_slot_demosaic_hq, &t, dst, src, nullptr, hq_call{params});
}

status runner::demosaic_fast(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                             const fast_demosaic_params &params) {
    return run(korvan_slot_demosaic_fast, &t, dst, src, nullptr, fast_call{params});
}

status runner::plane_filter(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                            int32_t sharpen_level, int32_t denoise_strength) {
    return run(korvan_slot_plane_filter, &t, dst, src, nullptr, plane_filter_call{sharpen_level, denoise_strength});
}

status runner::yuv_to_rgb(const prepared_transform &t, const img_buffer &dst, const img_buffer &src) {
    return run(korvan_slot_yuv_to_rgb, &t, dst, src, nullptr, yuv_call{});
}

// Without a transform: the slot's selector is asked for the buffers' types.
status runner::demosaic_hq(const img_buffer &dst, const img_buffer &src, const color_params &params) {
    return run(korvan_slot_demosaic_hq, nullptr, dst, src, nullptr, hq_call{params});
}

status runner::demosaic_fast(const img_buffer &dst, const img_buffer &src, const fast_demosaic_params &params) {
    return run(korvan_slot_demosaic_fast, nullptr, dst, src, nullptr, fast_call{params});
}

status runner::plane_filter(const img_buffer &dst, const img_buffer &src, int32_t sharpen_level,
                            int32_t denoise_strength) {
    return run(korvan_slot_plane_filter, nullptr, dst, src, nullptr,
               plane_filter_call{sharpen_level, denoise_strength});
}

status runner::yuv_to_rgb(const img_buffer &dst, const img_buffer &src) {
    return run(korvan_slot_yuv_to_rgb, nullptr, dst, src, nullptr, yuv_call{});
}

namespace {

// Chunks of for_rows: `rows` rows a chunk, the last one taking what is left.
struct row_chunks {
    int32_t rows;
    unsigned count;
    row_chunks(int32_t frame_rows, int32_t step, int32_t chunk_rows) {
        if (step < 1) step = 1;
        rows = chunk_rows <= step ? step : (chunk_rows + step - 1) / step * step;
        count = frame_rows <= 0 ? 0 : unsigned(frame_rows / rows < 1 ? 1 : frame_rows / rows);
    }
    int32_t first(unsigned i) const { return int32_t(i) * rows; }
    int32_t end(unsigned i, int32_t frame_rows) const { return i + 1 == count ? frame_rows : first(i) + rows; }
};

}  // namespace

void runner::for_rows(int32_t rows, int32_t step, int32_t chunk_rows,
                      const std::function<void(int32_t first, int32_t end)> &body) {
    if (chunk_rows <= 0) {
        // As many chunks as a frame's stripes.
        const int64_t units = (int64_t(rows) + (step < 1 ? 1 : step) - 1) / (step < 1 ? 1 : step);
        const int64_t per = (units + stripes_per_frame() - 1) / stripes_per_frame();
        chunk_rows = int32_t(std::max<int64_t>(1, per) * (step < 1 ? 1 : step));
    }
    const row_chunks c(rows, step, chunk_rows);
    const unsigned chunks = c.count;
    if (chunks == 0) return;
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&](unsigned i, unsigned) {
        if (failed.load()) return;
        try {
            body(c.first(i), c.end(i, rows));
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    if (pool_) {
        pool_->run_on(chunks, active_threads(), work);
    } else {
        for (unsigned i = 0; i < chunks; ++i) work(i, 0);
    }
    if (failure) std::rethrow_exception(failure);
}

void for_rows(unsigned threads, int32_t rows, int32_t step, int32_t chunk_rows,
              const std::function<void(int32_t first, int32_t end)> &body) {
    // Runners without a module, kept for the life of the process (threads
    // that other threads may still use at exit are never joined).
    static runner_cache *const cache = [] {
        module *none = new (std::nothrow) module;
        return none ? new (std::nothrow) runner_cache(*none) : nullptr;
    }();
    runner_cache::lease r;
    if (cache != nullptr) r = cache->borrow(threads);
    if (r) {
        r->for_rows(rows, step, chunk_rows, body);
        return;
    }
    // Without memory for threads: on the calling thread.
    const row_chunks c(rows, step, chunk_rows);
    for (unsigned i = 0; i < c.count; ++i) body(c.first(i), c.end(i, rows));
}

// With a pass over every stripe.
status runner::demosaic_hq(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                           const color_params &params, const stripe_sink &sink) {
    return run(korvan_slot_demosaic_hq, &t, dst, src, &sink, hq_call{params});
}

status runner::demosaic_fast(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                             const fast_demosaic_params &params, const stripe_sink &sink) {
    return run(korvan_slot_demosaic_fast, &t, dst, src, &sink, fast_call{params});
}

status runner::plane_filter(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                            int32_t sharpen_level, int32_t denoise_strength, const stripe_sink &sink) {
    return run(korvan_slot_plane_filter, &t, dst, src, &sink, plane_filter_call{sharpen_level, denoise_strength});
}

status runner::yuv_to_rgb(const prepared_transform &t, const img_buffer &dst, const img_buffer &src,
                          const stripe_sink &sink) {
    return run(korvan_slot_yuv_to_rgb, &t, dst, src, &sink, yuv_call{});
}

}  // namespace korvan_host
