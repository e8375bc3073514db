#include "camera/raw/develop.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/rgb_to_yuv.h"
#include "camera/raw/develop_kernels.h"
#include "camera/raw/develop_pipeline.h"
#include "camera/raw/develop_settings.h"
#include "camera/raw/highlights.h"
#include "camera/raw/lmmse_demosaic.h"
#include "formats/format_registry.h"

namespace korvan_camera {

namespace {

std::string number(float v) {
    char text[32];
    snprintf(text, sizeof text, "%g", double(v));
    return text;
}

void check_range(float v, float lo, float hi, const std::string &what, const std::string &unit = "") {
    if (!(v >= lo && v <= hi))
        throw argument_error(what + " must be from " + number(lo) + " to " + number(hi) + unit +
                          ", not " + number(v));
}

// A numeric setting against its range in the settings table.
void check_setting(float v, const char *name, setting_names names) {
    const develop_setting &s = develop_setting_named(name);
    check_range(v, float(s.low), float(s.high), setting_label(name, names), s.unit);
}

// check_develop_options, throwing its error.
void require_valid(const develop_options &o, setting_names names = setting_names::options) {
    const auto label = [&](const char *name) { return setting_label(name, names); };
    check_setting(o.exposure, "exposure", names);
    check_setting(o.contrast, "contrast", names);
    check_setting(o.brightness, "brightness", names);
    check_setting(o.saturation, "saturation", names);
    check_setting(o.hue, "hue", names);
    check_setting(float(o.denoise), "denoise", names);
    check_setting(float(o.sharpen), "sharpen", names);
    if (o.white_balance == colour_source::given)
        for (float g : o.gains)
            check_range(g, develop_limits::gain_low, develop_limits::gain_high, label("wb") + " gains");
    if (o.matrix == colour_source::given)
        for (float m : o.camera_to_rgb)
            check_range(m, -develop_limits::matrix, develop_limits::matrix, label("matrix") + " entries");
    if (o.matrix == colour_source::daylight || o.matrix == colour_source::automatic)
        throw argument_error(label("matrix") + " takes camera, none or nine numbers");
    if (o.depth != 8 && o.depth != 16)
        throw argument_error(label("depth") + " must be 8 or 16, not " + std::to_string(o.depth));
    if (o.crop.width < 0 || o.crop.height < 0 || o.crop.x < 0 || o.crop.y < 0 ||
        (o.crop.width == 0) != (o.crop.height == 0))
        throw argument_error(label("crop") + " takes x,y,width,height with x, y from 0 and width, height from 1");
    const std::string camera_stack = label("pipeline") + " camera-stack";
    if (o.mode == develop_mode::camera_stack) {
        if (o.highlights != highlight_mode::clip)
            throw argument_error(label("highlights") + " " +
                                 (o.highlights == highlight_mode::blend ? "blend" : "rebuild") + " needs " +
                                 label("pipeline") + " picture: the module clips every colour in its own pass");
        if (o.half) throw argument_error(label("half") + " does not demosaic: not with " + camera_stack);
        if (o.demosaic == demosaic_method::lmmse)
            throw argument_error(label("demosaic") + " lmmse needs " + label("pipeline") +
                                 " picture: the camera stack is the module's own demosaic");
    } else if (o.gains_in_demosaic) {
        throw argument_error(label("wb-stage") + " demosaic needs " + camera_stack);
    }
}

}  // namespace

status check_develop_options(const develop_options &o) { return check_develop_options(o, setting_names::options); }

status check_develop_options(const develop_options &o, setting_names names) {
    try {
        require_valid(o, names);
    } catch (const failure &f) {
        return f.value();
    }
    return status();
}

namespace {

using gains3 = std::array<float, 3>;

// Colour of each site of the 2x2 tile of a 16-bit Bayer FourCC: [row][column],
// 0 red, 1 green, 2 blue.
std::array<std::array<int, 2>, 2> site_colours(uint32_t fourcc) {
    const bayer_phase phase = korvan::bayer_phase_from_fourcc(fourcc);
    std::array<std::array<int, 2>, 2> c;
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x) c[size_t(r)][size_t(x)] = korvan::bayer_site_colour(phase, r, x);
    return c;
}

gains3 smallest_one(gains3 g) {
    const float low = std::min(g[0], std::min(g[1], g[2]));
    for (float &v : g) v /= low;
    return g;
}

// Grey world over the levels-only mosaic: the gains that make the means of
// red, green and blue equal, over the samples below 98% of full scale
// (clipped and nearly clipped sites say nothing of the scene's colour).
gains3 grey_world_gains(const frame &mosaic, korvan_host::runner &runner) {
    const auto colours = site_colours(mosaic.fourcc);
    double sum[3] = {0, 0, 0};
    double count[3] = {0, 0, 0};
    std::mutex lock;
    runner.for_rows(mosaic.height, 2, 64, [&](int32_t first, int32_t end) {
        double s[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        for (int32_t y = first; y < end; ++y) {
            const uint16_t *row = reinterpret_cast<const uint16_t *>(mosaic.planes[0].row(y));
            for (int32_t x = 0; x < mosaic.width; ++x) {
                const int c = colours[size_t(y & 1)][size_t(x & 1)];
                if (row[x] < 64224) {
                    s[c] += row[x];
                    n[c] += 1;
                }
            }
        }
        std::lock_guard<std::mutex> hold(lock);
        for (int c = 0; c < 3; ++c) sum[c] += s[c], count[c] += n[c];
    });
    double mean[3];
    for (int c = 0; c < 3; ++c) {
        mean[c] = count[c] > 0 ? sum[c] / count[c] : 0;
        if (!(mean[c] > 0))
            throw read_error("the automatic white balance finds no unclipped " +
                           std::string(c == 0 ? "red" : c == 1 ? "green" : "blue") +
                           " samples in the picture; give --wb camera or R,G,B");
    }
    gains3 g;
    for (int c = 0; c < 3; ++c) g[size_t(c)] = float(mean[1] / mean[c]);
    return smallest_one(g);
}

// Multiplies the samples of each colour by its gain (saturating), then maps
// them through curve (65536 entries) when given.
void apply_mosaic_gains(const frame &mosaic, const gains3 &gains, const uint16_t *curve,
                        korvan_host::runner &runner) {
    const auto colours = site_colours(mosaic.fourcc);
    std::vector<uint16_t> tables(3 * 65536);
    for (int c = 0; c < 3; ++c)
        for (uint32_t v = 0; v < 65536; ++v) {
            const double n = double(v) * double(gains[size_t(c)]);
            uint16_t s = n >= 65535 ? 65535 : uint16_t(floor(n + 0.5));
            tables[size_t(c) * 65536 + v] = curve ? curve[s] : s;
        }
    runner.for_rows(mosaic.height, 2, 64, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint16_t *row = reinterpret_cast<uint16_t *>(mosaic.planes[0].row(y));
            const uint16_t *t0 = &tables[size_t(colours[size_t(y & 1)][0]) * 65536];
            const uint16_t *t1 = &tables[size_t(colours[size_t(y & 1)][1]) * 65536];
            for (int32_t x = 0; x < mosaic.width; x += 2) {
                row[x] = t0[row[x]];
                row[x + 1] = t1[row[x + 1]];
            }
        }
    });
}

// The colour step after the demosaic (develop_kernels.h), a row at a time
// into a picture of either depth.
struct colour_step : colour_transform {
    void row(const int32_t *r, const int32_t *g, const int32_t *b, image &picture, int32_t y) const {
        static thread_local std::vector<float> work;
        if (picture.depth == 16) colour_row(*this, r, g, b, picture.width, picture.row<uint16_t>(y), work);
        else colour_row(*this, r, g, b, picture.width, picture.row<uint8_t>(y), work);
    }
};

// Runs the prepared demosaic on the frame through the runner, each stripe
// into the runner's scratch rows and through sink while it is in the
// cache.
void demosaic_through(korvan_host::runner &runner, const korvan_host::prepared_transform &t, const frame &mosaic,
                      const color_params &params, const korvan_host::stripe_sink &sink) {
    img_buffer dst{};
    dst.type = t.dst;
    const korvan_host::status s = runner.demosaic_hq(t, dst, mosaic.descriptor(), params, sink);
    if (!s) throw failure(error_kind::refused, s.message());
}

// Camera-stack mode: the demosaic applies all colour work; every "RGB6"
// pixel goes through table into out.
struct camera_stack_rows final : korvan_host::stripe_sink {
    camera_stack_rows(const std::vector<uint16_t> &table, image &out)
        : stripe_sink(rows::scratch), table(table), out(out) {}
    void stripe_written(const img_buffer &linear, int32_t y) const override {
        with_sample_type(out.depth, [&](auto sample) {
            using T = decltype(sample);
            for (int32_t r = 0; r < linear.type.height; ++r) {
                const uint16_t *bgra =
                    reinterpret_cast<const uint16_t *>(linear.planes[0].data + ptrdiff_t(r) * linear.planes[0].pitch);
                T *rgb = out.row<T>(y + r);
                for (int32_t x = 0; x < linear.type.width; ++x) {
                    rgb[3 * x] = T(table[bgra[4 * x + 2]]);
                    rgb[3 * x + 1] = T(table[bgra[4 * x + 1]]);
                    rgb[3 * x + 2] = T(table[bgra[4 * x]]);
                }
            }
        });
    }
    const std::vector<uint16_t> &table;
    image &out;
};

// Rows above and below a chunk that the chroma median needs: one per pass
// (the LMMSE demosaic's refinement of green takes a third).
constexpr int32_t median_margin = 2, lmmse_median_margin = 3;

// Picture mode, after the interpolation: the colour differences red -
// green and blue - green go through two passes of a 3x3 median, which
// removes the isolated false colours interpolation leaves at sharp edges;
// then the colour step turns each pixel into output samples. The planes
// hold rows lo .. lo + n - 1 of the frame (median_margin rows beyond
// [first, end) on each side inside the frame); the frame's own edges are
// replicated and the margin covers what two passes read, so the result
// does not depend on how the frame is cut.
struct picture_planes {
    int32_t width, stride, rows;
    float *green, *red, *blue, *scratch, *scratch2;
    std::vector<float> work, sites;
    std::vector<int32_t> indices;

    // Planes of stride columns (w rounded up to 4), 16-byte aligned, in the
    // calling thread's buffer, kept from stripe to stripe.
    static picture_planes &of_thread(int32_t w, int32_t n) {
        static thread_local picture_planes p;
        static thread_local std::vector<float> planes;
        p.width = w, p.stride = (w + 3) & ~3, p.rows = n;
        const size_t plane = size_t(p.stride) * size_t(n);
        if (planes.size() < 5 * plane + 16) planes.resize(5 * plane + 16);
        float *base = planes.data();
        base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16 / sizeof(float);
        p.green = base, p.red = base + plane, p.blue = p.red + plane, p.scratch = p.blue + plane;
        p.scratch2 = p.scratch + plane;
        return p;
    }

    // After the LMMSE demosaic: one pass of the median over both
    // differences, and green at red and blue sites refined by them
    // (refine_green), before the two passes of finish. colours: the site
    // colours of the mosaic, row lo's parity first.
    void refine(int32_t lo, const std::array<std::array<int, 2>, 2> &colours) {
        median3x3(red, scratch, width, stride, rows, work);
        median3x3(blue, scratch2, width, stride, rows, work);
        sites.resize(4 * size_t(stride));
        for (int parity = 0; parity < 2; ++parity)
            for (int32_t x = 0; x < stride; ++x) {
                const int c = colours[size_t((lo + parity) & 1)][size_t(x & 1)];
                sites[size_t(2 * parity) * size_t(stride) + size_t(x)] = c == 0 ? 1.0f : 0.0f;
                sites[size_t(2 * parity + 1) * size_t(stride) + size_t(x)] = c == 2 ? 1.0f : 0.0f;
            }
        for (int32_t i = 0; i < rows; ++i) {
            const size_t at = size_t(i) * size_t(stride);
            const float *is_red = sites.data() + size_t(2 * (i & 1)) * size_t(stride);
            refine_green(scratch + at, scratch2 + at, is_red, is_red + stride, stride, green + at, red + at,
                         blue + at);
        }
    }

    void finish(int32_t lo, int32_t first, int32_t end, const colour_step &step, image &out) {
        median3x3(red, scratch, width, stride, rows, work);
        median3x3(scratch, red, width, stride, rows, work);
        median3x3(blue, scratch, width, stride, rows, work);
        median3x3(scratch, blue, width, stride, rows, work);
        indices.resize(3 * size_t(stride));
        int32_t *ri = indices.data(), *gi = ri + stride, *bi = gi + stride;
        for (int32_t y = first; y < end; ++y) {
            const size_t at = size_t(y - lo) * size_t(stride);
            planes_to_indices(green + at, red + at, blue + at, stride, ri, gi, bi);
            step.row(ri, gi, bi, out, y);
        }
    }
};

// The module's demosaic (slot 1, neutral parameters) stripe by stripe.
struct picture_rows final : korvan_host::stripe_sink {
    picture_rows(const colour_step &step, image &out) : stripe_sink(rows::scratch), step(step), out(out) {}
    void stripe_written(const img_buffer &, int32_t) const override {}
    int32_t margin_rows() const override { return median_margin; }
    void stripe_written_with_margins(const img_buffer &interpolated, int32_t lo, int32_t first,
                                     int32_t rows) const override {
        picture_planes &p = picture_planes::of_thread(interpolated.type.width, interpolated.type.height);
        rgb6_to_planes(interpolated.planes[0].data, interpolated.planes[0].pitch, p.rows, p.stride, p.green, p.red,
                       p.blue);
        p.finish(lo, first, first + rows, step, out);
    }
    const colour_step &step;
    image &out;
};

// The LMMSE demosaic in chunks on the runner's threads. On a few threads,
// chunks of 64 rows, which halve the share of the rows the demosaic reads
// around each chunk (twenty on each side); on more, chunks of 24 rows keep
// each thread's planes near 3 MB for a 4096-pixel row, so that memory grows
// little with the threads. The cuts change no bit of the result.
void lmmse_picture(const frame &mosaic, const colour_step &step, korvan_host::runner &runner, image &out) {
    const int32_t w = mosaic.width, h = mosaic.height;
    const auto colours = site_colours(mosaic.fourcc);
    const int32_t chunk_rows = runner.active_threads() <= 4 ? 64 : 24;
    runner.for_rows(h, 2, chunk_rows, [&](int32_t first, int32_t end) {
        const int32_t lo = std::max(0, first - lmmse_median_margin), hi = std::min(h, end + lmmse_median_margin);
        picture_planes &p = picture_planes::of_thread(w, hi - lo);
        lmmse_demosaic_rows(mosaic, lo, hi, p.green, p.red, p.blue, p.stride);
        // Columns w .. stride - 1 feed the median's vector steps only.
        for (int32_t i = 0; i < p.rows; ++i)
            for (int32_t x = w; x < p.stride; ++x) {
                const size_t at = size_t(i) * size_t(p.stride) + size_t(x);
                p.green[at] = p.red[at] = p.blue[at] = 0;
            }
        p.refine(lo, colours);
        p.finish(lo, first, end, step, out);
    });
}

// --half: one pixel per 2x2 quad of the (linear) mosaic.
void develop_half(const frame &mosaic, const colour_step &step, korvan_host::runner &runner, image &out) {
    const auto colours = site_colours(mosaic.fourcc);
    // Offsets of red, the two greens and blue in the quad: [row][column].
    int red_r = 0, red_c = 0, blue_r = 0, blue_c = 0;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            if (colours[size_t(r)][size_t(c)] == 0) red_r = r, red_c = c;
            if (colours[size_t(r)][size_t(c)] == 2) blue_r = r, blue_c = c;
        }
    const int green0 = 1 - red_c, green1 = red_c;  // column of the green in rows 0 and 1
    runner.for_rows(out.height, 1, 32, [&](int32_t first, int32_t end) {
        std::vector<int32_t> indices(3 * size_t((out.width + 3) & ~3));
        int32_t *ri = indices.data(), *gi = ri + ((out.width + 3) & ~3), *bi = gi + ((out.width + 3) & ~3);
        for (int32_t y = first; y < end; ++y) {
            const uint16_t *row0 = reinterpret_cast<const uint16_t *>(mosaic.planes[0].row(2 * y));
            const uint16_t *row1 = reinterpret_cast<const uint16_t *>(mosaic.planes[0].row(2 * y + 1));
            const uint16_t *rr = red_r ? row1 : row0, *br = blue_r ? row1 : row0;
            for (int32_t x = 0; x < out.width; ++x) {
                ri[x] = rr[2 * x + red_c];
                gi[x] = int32_t((uint32_t(row0[2 * x + green0]) + row1[2 * x + green1] + 1) >> 1);
                bi[x] = br[2 * x + blue_c];
            }
            step.row(ri, gi, bi, out, y);
        }
    });
}

// Noise reduction and sharpening through the module's plane filter: the
// picture, widened to 16 bits, to planar YUV matched to slot 6
// (rgb_to_yuv.h), filtered, and back through slot 6, each step on the
// runner's threads. The 16-bit round trip gives an 8-bit picture its bytes
// back wherever the filter changes nothing.
image plane_filtered(const image &picture, int sharpen, int denoise, korvan_host::runner &runner) {
    const int32_t w = picture.width, h = picture.height;
    frame filtered = make_frame(KORVAN_FOURCC_YUGP, w, h);
    {
        const frame yuv = yuv444_from_rgb(picture.depth == 16 ? picture : at_depth(picture, 16),
                                          int(runner.active_threads()));
        const korvan_host::status s = runner.plane_filter(filtered.descriptor(), yuv.descriptor(), sharpen, denoise);
        if (!s) throw failure(error_kind::refused, s.message());
    }
    const frame packed = make_frame(KORVAN_FOURCC_RGB6, w, h);
    const korvan_host::status s = runner.yuv_to_rgb(packed.descriptor(), filtered.descriptor());
    if (!s) throw failure(error_kind::refused, s.message());
    filtered = frame();
    image back = rgb_image_from_packed(packed);
    return picture.depth == 16 ? back : at_depth(back, 8);
}

// A crop must lie inside the developed picture of width x height.
void check_crop(const crop_area &crop, int32_t width, int32_t height) {
    if (crop.width == 0) return;
    if (int64_t(crop.x) + crop.width > width || int64_t(crop.y) + crop.height > height)
        throw argument_error("--crop " + std::to_string(crop.x) + "," + std::to_string(crop.y) + "," +
                          std::to_string(crop.width) + "," + std::to_string(crop.height) +
                          " reaches outside the " + std::to_string(width) + "x" +
                          std::to_string(height) + " picture");
}

image cropped(image in, const crop_area &crop) {
    if (crop.width == 0) return in;  // moved, not copied
    check_crop(crop, in.width, in.height);
    image out(crop.width, crop.height, in.channels, in.depth);
    const size_t pixel_bytes = size_t(in.channels) * in.sample_bytes();
    for (int32_t y = 0; y < crop.height; ++y)
        memcpy(out.row_data(y), in.row_data(crop.y + y) + size_t(crop.x) * pixel_bytes,
               out.row_bytes());
    return out;
}

gains3 chosen_gains(const develop_options &o, const raw_file &file) {
    const raw_metadata &m = file.metadata();
    switch (o.white_balance) {
        case colour_source::none: return {{1, 1, 1}};
        case colour_source::given: return o.gains;
        case colour_source::daylight:
            if (!m.has_daylight)
                throw read_error(file.name() + " (" + m.camera + ") gives no daylight white balance; "
                                 "give --wb camera, auto or R,G,B");
            return m.daylight_gains;
        default: return m.as_shot_gains;
    }
}

std::array<float, 9> chosen_matrix(const develop_options &o, const raw_metadata &m) {
    if (o.matrix == colour_source::none) return {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    return o.matrix == colour_source::given ? o.camera_to_rgb : m.camera_to_srgb;
}

korvan_host::prepared_transform demosaic_for(const korvan_host::module &module, const frame &mosaic) {
    const img_type dst{KORVAN_FOURCC_RGB6, mosaic.width, mosaic.height, 0};
    const img_type src{mosaic.fourcc, mosaic.width, mosaic.height, 0};
    const korvan_host::prepared_transform t = module.prepare(korvan_slot_demosaic_hq, dst, src);
    if (!t)
        throw failure(error_kind::refused, refusal_message(korvan_slot_demosaic_hq, KORVAN_FOURCC_RGB6,
                                                           mosaic.fourcc, mosaic.width, mosaic.height));
    return t;
}

}  // namespace

uint32_t develop_working_bytes(const develop_options &o) {
    // The widened picture, two YUV frames of 16-bit samples and the packed
    // result of slot 6, at most three of them at a time.
    return 16 + (o.denoise != 0 || o.sharpen != 0 ? 24 : 0);
}

image develop_raw(raw_file &file, const develop_options &o, const korvan_host::module &module) {
    require_valid(o);
    korvan_host::runner runner(module, o.threads);
    return develop_raw(file, o, runner);
}

image develop_raw(raw_file &file, const develop_options &o, korvan_host::runner &runner) {
    require_valid(o);
    const int threads = int(runner.active_threads());
    const bool picture_mode = o.mode == develop_mode::picture;
    const bool encode_mosaic = picture_mode && !o.half;
    const raw_metadata &m = file.metadata();
    {
        const int32_t w = o.half ? m.width / 2 : m.width, h = o.half ? m.height / 2 : m.height;
        const bool turned = (m.orientation & 4) != 0;
        check_crop(o.crop, turned ? h : w, turned ? w : h);
    }
    // The output picture's memory is taken, and its pages first touched, on
    // a thread of its own while LibRaw decodes the samples.
    std::future<image> output_memory = std::async(
        std::launch::async, [w = o.half ? m.width / 2 : m.width, h = o.half ? m.height / 2 : m.height,
                             depth = o.depth] { return image(w, h, 3, depth); });
    // The tables, also while LibRaw decodes: the sRGB encoding of the
    // samples, its inverse (or the linear scale of --half) and the output.
    struct colour_tables {
        std::vector<uint16_t> encode, output;
        std::vector<float> decode;
    };
    const uint16_t top = o.depth == 16 ? 65535 : 255;
    std::future<colour_tables> table_work = std::async(std::launch::async, [&] {
        colour_tables t;
        if (encode_mosaic) t.encode = srgb_curve_table(65535);
        t.output = o.linear ? linear_table(top) : srgb_curve_table(top);
        if (!picture_mode) return t;
        if (o.half) {
            t.decode.resize(65536);
            for (uint32_t v = 0; v < 65536; ++v) t.decode[v] = float(v) / 65535.0f;
        } else {
            t.decode = srgb_decode_table();
        }
        return t;
    });
    file.decode();
    const colour_tables tables = table_work.get();
    const std::vector<uint16_t> &encode = tables.encode;
    const frame mosaic = file.samples();
    // White balance on the samples, folded into the normalisation (the
    // automatic one measured on the levels-only samples first).
    const bool automatic = o.white_balance == colour_source::automatic;
    gains3 applied = automatic ? gains3{{1, 1, 1}} : chosen_gains(o, file);
    if (automatic) {
        normalise(mosaic, normalisation_tables(file, {{1, 1, 1}}), threads);
        applied = grey_world_gains(mosaic, runner);
    }
    gains3 on_samples = o.gains_in_demosaic ? gains3{{1, 1, 1}} : applied;
    // With blend every colour keeps its range above the white level of the
    // least-gained one: the gains are scaled down by the largest.
    float headroom = 1;
    if (o.highlights != highlight_mode::clip) {
        headroom = std::max(on_samples[0], std::max(on_samples[1], on_samples[2]));
        for (float &g : on_samples) g /= headroom;
    }
    // Highlights are rebuilt on the linear samples, then encoded.
    const bool rebuild = o.highlights == highlight_mode::rebuild;
    const uint16_t *curve = encode_mosaic && !rebuild ? encode.data() : nullptr;
    if (automatic)
        apply_mosaic_gains(mosaic, on_samples, curve, runner);
    else
        normalise(mosaic, normalisation_tables(file, on_samples, curve), threads);
    if (rebuild) {
        // A little below each colour's white level: sensors lose their
        // linearity just before it.
        std::array<int32_t, 3> clip;
        for (size_t c = 0; c < 3; ++c) clip[c] = int32_t(65535.0 * double(on_samples[c]) * 0.995);
        rebuild_highlights(mosaic, clip, runner);
        if (encode_mosaic) apply_mosaic_gains(mosaic, {{1, 1, 1}}, encode.data(), runner);
    }

    const std::vector<uint16_t> &table = tables.output;
    const std::array<float, 9> matrix = chosen_matrix(o, m);
    const float exposure_gain = float(exp2(double(o.exposure)));
    image picture;
    if (picture_mode) {
        // Camera matrix, exposure and controls as one transform.
        const affine3 controls = colour_controls_matrix(o.contrast, o.brightness, o.saturation, o.hue);
        colour_step step;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                double v = 0;
                for (int k = 0; k < 3; ++k)
                    v += controls.m[size_t(3 * i + k)] * double(matrix[size_t(3 * k + j)]);
                step.m[3 * i + j] = float(v * exposure_gain);
            }
            step.offset[i] = float(controls.offset[size_t(i)]);
        }
        step.scale = headroom;
        step.blend = o.highlights == highlight_mode::blend;
        step.decode = tables.decode.data();
        step.output = table.data();
        if (o.half) {
            picture = output_memory.get();
            develop_half(mosaic, step, runner, picture);
        } else if (o.demosaic == demosaic_method::hq) {
            const korvan_host::prepared_transform demosaic = demosaic_for(runner.loaded_module(), mosaic);
            picture = output_memory.get();
            demosaic_through(runner, demosaic, mosaic, interpolation_params(), picture_rows(step, picture));
        } else {
            picture = output_memory.get();
            lmmse_picture(mosaic, step, runner, picture);
        }
    } else {
        const korvan_host::prepared_transform demosaic = demosaic_for(runner.loaded_module(), mosaic);
        // The module's gains act after its matrix: exposure is one of them.
        color_params p = develop_color_params(o.gains_in_demosaic ? applied : gains3{{1, 1, 1}},
                                              o.matrix != colour_source::none, matrix);
        p.gain_r *= exposure_gain;
        p.gain_g *= exposure_gain;
        p.gain_b *= exposure_gain;
        p.contrast = o.contrast;
        p.brightness = o.brightness;
        p.saturation = o.saturation;
        p.hue = o.hue;
        picture = output_memory.get();
        demosaic_through(runner, demosaic, mosaic, p, camera_stack_rows(table, picture));
    }
    if (o.denoise != 0 || o.sharpen != 0) picture = plane_filtered(picture, o.sharpen, o.denoise, runner);
    return cropped(oriented(std::move(picture), m.orientation, threads), o.crop);
}

result<image> develop(raw_file &file, const develop_options &options, const korvan_host::module &module) {
    return catch_failure([&] { return develop_raw(file, options, module); });
}

result<image> develop(const std::string &path, const develop_options &options,
                      const korvan_host::module &module, const io_options &io) {
    return catch_failure([&] {
        raw_file file = raw_file::open(path, io);
        return develop_raw(file, options, module);
    });
}


}  // namespace korvan_camera
