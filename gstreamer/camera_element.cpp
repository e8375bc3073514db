// korvancamera takes a raw sensor stream to display pixels in one element,
// every step on the host runner's threads:
//  1. levels and white balance: each sample (in its depth) clipped to the
//     white level, the black level taken off, scaled to full scale and
//     multiplied by the gain of its colour, saturating, through one table
//     per site of the 2x2 tile (gains fixed, or grey world measured every
//     few frames and smoothed);
//  2. the high-quality demosaic with the camera matrix and 2^exposure as
//     its colour parameters, into planar YUV;
//  3. the plane filter (denoise, sharpen), left out at 0 and 0;
//  4. YUV to RGB, and the sRGB curve with the channel order of the output
//     in a pass over each stripe while it is in cache.
// Steps 2 to 4 run band by band, each band through the three module calls
// while it is in cache (develop_in_bands). Without the plane filter the
// demosaic writes RGB directly and step 4 is the curve and the order alone. Frames of 8-bit Bayer into 8-bit outputs
// run on 8-bit samples throughout; deeper Bayer, and 16-bit outputs, on
// 16-bit samples. Y444 and Y444_16LE outputs end after step 3.
#include "gstreamer/camera_element.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "formats/format_registry.h"
#include "gstreamer/bayer_caps.h"
#include "gstreamer/element_core.h"
#include "gstreamer/pixel_orders.h"
#include "gstreamer/video_formats.h"

GST_DEBUG_CATEGORY_STATIC(korvan_camera_debug);
#define GST_CAT_DEFAULT korvan_camera_debug

namespace {

using namespace korvan_gst;

enum white_balance_mode { wb_fixed = 0, wb_grey_world = 1 };

enum {
    prop_black_level = core_prop_first_free,
    prop_white_level,
    prop_white_balance,
    prop_gain_r,
    prop_gain_g,
    prop_gain_b,
    prop_wb_interval,
    prop_wb_smoothing,
    prop_exposure,
    prop_color_matrix,
    prop_sharpen,
    prop_denoise,
    prop_srgb,
};

// The properties a frame is developed with, copied under the object lock.
struct camera_settings {
    unsigned black = 0, white = 0;  // in the input's sample units; white 0: the depth's maximum
    int white_balance = wb_fixed;
    float gains[3] = {1, 1, 1};  // red, green, blue
    unsigned wb_interval = 15;
    float wb_smoothing = 0.5f;
    float exposure = 0;
    matrix_setting matrix{"korvancamera"};
    int sharpen = 0, denoise = 0;
    bool srgb = true;

    template <typename Self, typename Access>
    static bool with_field(Self &s, guint id, Access access) {
        switch (id) {
            case prop_black_level: access(s.black); return true;
            case prop_white_level: access(s.white); return true;
            case prop_white_balance: access(s.white_balance); return true;
            case prop_gain_r: access(s.gains[0]); return true;
            case prop_gain_g: access(s.gains[1]); return true;
            case prop_gain_b: access(s.gains[2]); return true;
            case prop_wb_interval: access(s.wb_interval); return true;
            case prop_wb_smoothing: access(s.wb_smoothing); return true;
            case prop_exposure: access(s.exposure); return true;
            case prop_color_matrix: access(s.matrix); return true;
            case prop_sharpen: access(s.sharpen); return true;
            case prop_denoise: access(s.denoise); return true;
            case prop_srgb: access(s.srgb); return true;
            default: return false;
        }
    }
};

// Planes of one full-size frame of the element's own, rows on 64-byte
// boundaries.
struct frame_memory {
    std::unique_ptr<uint8_t[]> storage;
    uint8_t *base = nullptr;
    int32_t pitch = 0;
    size_t plane_bytes = 0;
    bool allocate(int32_t width, int32_t height, int sample_bytes, int planes) {
        pitch = int32_t(GST_ROUND_UP_64(int64_t(width) * sample_bytes));
        plane_bytes = size_t(pitch) * size_t(height);
        storage.reset(new (std::nothrow) uint8_t[plane_bytes * size_t(planes) + 64]);
        if (!storage) return false;
        base = storage.get() + (64 - reinterpret_cast<uintptr_t>(storage.get()) % 64) % 64;
        return true;
    }
    uint8_t *plane(int k) const { return base + size_t(k) * plane_bytes; }
};

// What set_caps settled for the stream.
struct camera_stream : bayer_stream {
    GstVideoFormat out_format = GST_VIDEO_FORMAT_UNKNOWN;
    bool deep = false;    // 16-bit samples inside
    bool yuv_out = false;
    uint32_t mosaic_fourcc = 0, yuv_fourcc = 0, rgb_fourcc = 0;  // what the module reads and writes
    korvan_host::prepared_transform to_yuv, to_rgb, filter, yuv_to_rgb;
    frame_memory mosaic, yuv_a;
    // Levels and white balance, for the settings they were made with.
    std::vector<uint16_t> levels;
    unsigned levels_black = 0, levels_white = 0;
    float levels_gains[3] = {0, 0, 0};
    std::vector<uint16_t> srgb;  // the curve, an entry per value of the RGB samples
    // Grey world: the gains in use and the frames since they were measured.
    float measured[3] = {1, 1, 1};
    bool measured_once = false;
    unsigned frames_since = 0;
    bool warned_filter = false;
};

struct camera_state : bayer_state<camera_settings, camera_stream> {
    using bayer_state::bayer_state;
    // The camera runs the high-quality demosaic only, and gives 16-bit RGB
    // from 8-bit Bayer too.
    static constexpr bayer_outputs outputs{false, true};
};

}  // namespace

using KorvanCamera = element_instance<GstBaseTransform, camera_state>;
using KorvanCameraClass = element_class<GstBaseTransformClass>;

G_DEFINE_TYPE(KorvanCamera, korvan_camera, GST_TYPE_BASE_TRANSFORM)

namespace {

using glue = bayer_glue<KorvanCamera>;

GType white_balance_type() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {wb_fixed, "The gains of gain-r, gain-g and gain-b", "fixed"},
        {wb_grey_world, "Grey world: red, green and blue made equal on average, measured every wb-interval frames "
                        "and smoothed",
         "grey-world"},
        {0, nullptr, nullptr}};
    return registered_enum(&type, "KorvanCameraWhiteBalance", values);
}

// Colour of site (r, c) of the 2x2 tile: 0 red, 1 green, 2 blue.
int site_colour(uint32_t fourcc, int r, int c) {
    return korvan::bayer_site_colour(korvan::bayer_phase_from_fourcc(fourcc), r, c);
}

bool is_16bit_rgb(GstVideoFormat f) { return f == GST_VIDEO_FORMAT_BGRA64_LE || f == GST_VIDEO_FORMAT_RGBA64_LE; }

gboolean camera_set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *outcaps) {
    camera_state &st = glue::state_of(trans);
    camera_stream stream;
    if (!bayer_stream_of_caps(incaps, outcaps, stream) || !rows_fit_pitches(stream.width))
        return refuse_caps(GST_ELEMENT(trans), "develop", incaps, outcaps);
    const bayer_format *in = stream.in;
    const int w = stream.width, h = stream.height;
    stream.out_format = GST_VIDEO_INFO_FORMAT(&stream.out_info);
    stream.yuv_out = GST_VIDEO_INFO_IS_YUV(&stream.out_info);
    stream.deep = in->bits != 8 || is_16bit_rgb(stream.out_format) || stream.out_format == GST_VIDEO_FORMAT_Y444_16LE;
    stream.mosaic_fourcc = in->fourcc;
    // 8-bit Bayer on 16-bit samples: the 16-bit code of the same order.
    if (stream.deep && in->bits == 8)
        stream.mosaic_fourcc = korvan::bayer_fourcc(korvan::bayer_phase_from_fourcc(in->fourcc), 16);
    stream.yuv_fourcc = stream.deep ? KORVAN_FOURCC_YUGP : KORVAN_FOURCC_YU8P;
    stream.rgb_fourcc = stream.yuv_out ? 0 : module_fourcc_for(stream.out_format, stream.deep);
    const img_type mosaic{stream.mosaic_fourcc, w, h, 0}, yuv{stream.yuv_fourcc, w, h, 0};
    stream.to_yuv = st.core.prepare(korvan_slot_demosaic_hq, yuv, mosaic);
    stream.filter = st.core.prepare(korvan_slot_plane_filter, yuv, yuv);
    if (!stream.yuv_out) {
        const img_type rgb{stream.rgb_fourcc, w, h, 0};
        stream.to_rgb = st.core.prepare(korvan_slot_demosaic_hq, rgb, mosaic);
        stream.yuv_to_rgb = st.core.prepare(korvan_slot_yuv_to_rgb, rgb, yuv);
    }
    if (!stream.to_yuv || (!stream.yuv_out && !stream.to_rgb)) {
        char text[200];
        snprintf(text, sizeof text, "Cannot develop %s %dx%d to %s|", in->name, w, h,
                 gst_video_format_to_string(stream.out_format));
        st.refused.post(GST_ELEMENT(trans), text + std::string(hq_rule(*in)));
        return FALSE;
    }
    const int bytes = stream.deep ? 2 : 1;
    if (!stream.mosaic.allocate(w, h, bytes, 1) || !stream.yuv_a.allocate(w, h, bytes, 3)) {
        GST_ELEMENT_ERROR(trans, RESOURCE, NO_SPACE_LEFT, ("Out of memory"),
                          ("no room for the working frames of a %dx%d stream", w, h));
        return FALSE;
    }
    // The sRGB curve from the RGB the module writes (8 or 16 bits) to the
    // output's samples: entry v is round(top * srgb(v / max)).
    const uint32_t in_max = stream.deep ? 65535 : 255;
    const double top = is_16bit_rgb(stream.out_format) ? 65535.0 : 255.0;
    stream.srgb.resize(in_max + 1);
    for (uint32_t v = 0; v <= in_max; ++v) {
        const double x = v / double(in_max);
        const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055;
        stream.srgb[v] = uint16_t(lround(e * top));
    }
    GST_DEBUG_OBJECT(trans, "%s %dx%d to %s on %d-bit samples", in->name, w, h,
                     gst_video_format_to_string(stream.out_format), stream.deep ? 16 : 8);
    st.stream = std::move(stream);
    return TRUE;
}

// The tables of step 1, one per site of the 2x2 tile, an entry per value of
// the input's depth: (min(v, white) - black) * full * gain / (white - black),
// rounded to nearest and saturated.
void make_levels(camera_stream &stream, unsigned black, unsigned white, const float gains[3]) {
    const uint32_t entries = 1u << stream.in->bits;
    const double full = stream.deep ? 65535.0 : 255.0;
    stream.levels.resize(4 * size_t(entries));
    for (int site = 0; site < 4; ++site) {
        const double scale = full * double(gains[site_colour(stream.in->fourcc, site >> 1, site & 1)]);
        const double range = double(white) - double(black);
        uint16_t *t = &stream.levels[size_t(site) * entries];
        for (uint32_t v = 0; v < entries; ++v) {
            const uint32_t level = v < white ? v : white;
            const double n = level <= black || range <= 0 ? 0.0 : double(level - black) * scale / range;
            t[v] = n >= full ? uint16_t(full) : uint16_t(floor(n + 0.5));
        }
    }
    stream.levels_black = black;
    stream.levels_white = white;
    for (int c = 0; c < 3; ++c) stream.levels_gains[c] = gains[c];
}

// A sample of the input: 8 bits, or a 16-bit word (big-endian swapped),
// clipped to the depth's maximum so that it indexes the tables.
template <int Bytes, bool BigEndian>
inline uint32_t sample_at(const uint8_t *row, int32_t x, uint32_t max) {
    uint32_t v;
    if (Bytes == 1) {
        v = row[x];
    } else {
        const uint8_t *p = row + 2 * x;
        v = BigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
    }
    return v < max ? v : max;
}

// Step 1 over rows first .. end - 1 (first even).
template <int Bytes, bool BigEndian, typename Out>
void level_rows(const camera_stream &stream, const uint8_t *src, int32_t src_stride, int32_t first, int32_t end) {
    const uint32_t entries = 1u << stream.in->bits, max = entries - 1;
    const int32_t w = stream.width;
    for (int32_t y = first; y < end; ++y) {
        const uint8_t *row = src + int64_t(y) * src_stride;
        Out *out = reinterpret_cast<Out *>(stream.mosaic.plane(0) + int64_t(y) * stream.mosaic.pitch);
        const uint16_t *t0 = &stream.levels[size_t(2 * (y & 1)) * entries];
        const uint16_t *t1 = t0 + entries;
        for (int32_t x = 0; x + 1 < w; x += 2) {
            out[x] = Out(t0[sample_at<Bytes, BigEndian>(row, x, max)]);
            out[x + 1] = Out(t1[sample_at<Bytes, BigEndian>(row, x + 1, max)]);
        }
    }
}

// Step 1 on the runner's threads, in bands of even rows.
void apply_levels(korvan_host::runner &runner, const camera_stream &stream, const uint8_t *src, int32_t stride) {
    auto run = [&](auto rows) {
        runner.for_rows(stream.height, 2, 0, [&](int32_t first, int32_t end) { rows(stream, src, stride, first, end); });
    };
    const bool wide_in = stream.in->sample_bytes == 2, be = stream.in->big_endian;
    if (stream.deep) {
        if (!wide_in) run(level_rows<1, false, uint16_t>);
        else if (be) run(level_rows<2, true, uint16_t>);
        else run(level_rows<2, false, uint16_t>);
    } else {
        run(level_rows<1, false, uint8_t>);
    }
}

// Grey world on the input: the gains that make the means of red, green and
// blue above black equal, over samples below 98% of the white level
// (clipped sites say nothing of the scene's colour), from every fourth
// pair of rows; the smallest gain 1. False when a colour has no such
// sample.
bool grey_world(const camera_stream &stream, const uint8_t *src, int32_t stride, unsigned black, unsigned white,
                float gains[3]) {
    const uint32_t max = (1u << stream.in->bits) - 1;
    const double limit = black + 0.98 * (double(white) - black);
    double sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    for (int32_t y = 0; y < stream.height; y += (y & 1) ? 7 : 1) {
        const uint8_t *row = src + int64_t(y) * stride;
        for (int32_t x = 0; x < stream.width; ++x) {
            const uint32_t v = stream.in->sample_bytes == 1 ? sample_at<1, false>(row, x, max)
                               : stream.in->big_endian ? sample_at<2, true>(row, x, max)
                                                       : sample_at<2, false>(row, x, max);
            if (v >= limit) continue;
            const int c = site_colour(stream.in->fourcc, y & 1, x & 1);
            sum[c] += v > black ? v - black : 0;
            count[c] += 1;
        }
    }
    double mean[3];
    for (int c = 0; c < 3; ++c) {
        mean[c] = count[c] > 0 ? sum[c] / count[c] : 0;
        if (!(mean[c] > 0)) return false;
    }
    double g[3], low = 0;
    for (int c = 0; c < 3; ++c) {
        g[c] = mean[1] / mean[c];
        low = c == 0 || g[c] < low ? g[c] : low;
    }
    for (int c = 0; c < 3; ++c) gains[c] = float(g[c] / low);
    return true;
}

// The gains of step 1 for this frame: the fixed ones, or grey world,
// measured on the first frame and then every wb_interval frames, each
// measurement mixed into the gains in use with weight 1 - wb_smoothing.
void frame_gains(camera_stream &stream, const camera_settings &settings, const uint8_t *src, int32_t stride,
                 unsigned black, unsigned white, float gains[3]) {
    if (settings.white_balance == wb_fixed) {
        for (int c = 0; c < 3; ++c) gains[c] = settings.gains[c];
        return;
    }
    if (!stream.measured_once || ++stream.frames_since >= settings.wb_interval) {
        float m[3];
        if (grey_world(stream, src, stride, black, white, m)) {
            const float keep = stream.measured_once ? settings.wb_smoothing : 0.0f;
            for (int c = 0; c < 3; ++c) stream.measured[c] = keep * stream.measured[c] + (1 - keep) * m[c];
            stream.measured_once = true;
        }
        stream.frames_since = 0;
    }
    for (int c = 0; c < 3; ++c) gains[c] = stream.measured[c];
}

img_buffer yuv_buffer(const camera_stream &stream, const frame_memory &m) {
    return korvan_host::make_buffer(stream.yuv_fourcc, stream.width, stream.height, m.plane(0), m.pitch, m.plane(1),
                                    m.pitch, m.plane(2), m.pitch);
}

// The demosaic's colour parameters: the camera matrix (camera colour to
// RGB, after the white balance of step 1) and 2^exposure as its gains.
color_params demosaic_params(const camera_settings &s) {
    color_params p = korvan_host::neutral_color_params();
    if (s.matrix.enabled) s.matrix.to_params(p);
    const float gain = float(exp2(double(s.exposure)));
    p.gain_r = p.gain_g = p.gain_b = gain;
    return p;
}

// Rows the demosaic, the plane filter and YUV to RGB run on at a time in
// develop_in_bands: about 384 KiB of YUV a band, 16 to 64 rows (fewer
// calls for narrow frames, a band in a core's cache for wide ones).
int32_t band_rows(int32_t width, int sample_bytes) {
    const int64_t rows = (int64_t(384) << 10) / (int64_t(width) * sample_bytes * 3);
    return int32_t(std::min<int64_t>(64, std::max<int64_t>(16, rows & ~int64_t(1))));
}

// Memory of the calling thread's own for one band: 3 planes of YUV rows
// from the demosaic (the band and two rows on each side), 3 planes of the
// filtered band, and the RGB rows made from them. Rows start 8 bytes off a
// 16-byte boundary, so that the module writes them with ordinary stores,
// which leave them in the cache for the next step.
struct band_memory {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    int32_t yuv_pitch = 0, rgb_pitch = 0;
    size_t demosaiced_plane = 0, filtered_plane = 0;
    uint8_t *demosaiced = nullptr, *filtered = nullptr, *rgb = nullptr;
    bool fit(int32_t width, int sample_bytes, int rgb_pixel_bytes, int32_t rows) {
        yuv_pitch = int32_t(GST_ROUND_UP_16(int64_t(width) * sample_bytes) + 16);
        rgb_pitch = int32_t(GST_ROUND_UP_16(int64_t(width) * rgb_pixel_bytes) + 16);
        demosaiced_plane = size_t(yuv_pitch) * size_t(rows + 4);
        filtered_plane = size_t(yuv_pitch) * size_t(rows);
        const size_t need = 3 * demosaiced_plane + 3 * filtered_plane + size_t(rgb_pitch) * size_t(rows) + 64;
        if (size < need) {
            bytes.reset(new (std::nothrow) uint8_t[need]);
            size = bytes ? need : 0;
            if (!bytes) return false;
        }
        uint8_t *base = bytes.get() + (16 - reinterpret_cast<uintptr_t>(bytes.get()) % 16) % 16 + 8;
        demosaiced = base;
        filtered = demosaiced + 3 * demosaiced_plane;
        rgb = filtered + 3 * filtered_plane;
        return true;
    }
    // Rows of a plane set from row `first` of it, `rows` high.
    img_buffer yuv(uint32_t fourcc, int32_t width, uint8_t *planes, size_t plane, int32_t first, int32_t rows) const {
        uint8_t *at = planes + size_t(first) * size_t(yuv_pitch);
        return korvan_host::make_buffer(fourcc, width, rows, at, yuv_pitch, at + plane, yuv_pitch, at + 2 * plane,
                                        yuv_pitch);
    }
};

// Steps 2 to 4 band by band on the runner's threads, each band in memory
// of its thread's own while it is in cache, rather than whole frames of
// YUV going to memory and back between the steps. Each thread takes
// consecutive bands: the demosaic writes the rows the plane filter needs
// (the band and two rows on each side; of these, the rows of the band
// before are kept), the plane filter the band, YUV to RGB its rows. Every
// call keeps the stripe rules (flags set where the rows beyond it are in
// the frame), so the bytes are those of calls on whole frames. `rgb_out`:
// the output frame, where the module writes it as it is; otherwise `sink`
// moves each band into it.
bool develop_in_bands(korvan_host::runner &runner, const camera_stream &stream, const camera_settings &settings,
                      const img_buffer &mosaic, const color_params &params, const img_buffer *rgb_out,
                      const pixel_order_sink &sink) {
    const int32_t w = stream.width, h = stream.height;
    const int bytes = stream.deep ? 2 : 1;
    const int rgb_pixel_bytes = stream.rgb_fourcc == KORVAN_FOURCC_BGR3 ? 3 : stream.deep ? 8 : 4;
    // Even starts and at least 4 rows: the rules of the demosaic and the
    // plane filter alike.
    const std::vector<int32_t> bounds =
        korvan_host::runner::plan_stripes(korvan_slot_demosaic_hq, h, unsigned(h / band_rows(w, bytes)));
    const int32_t bands = int32_t(bounds.size() - 1);
    int32_t tallest = 0;
    for (int32_t k = 0; k < bands; ++k) tallest = std::max(tallest, bounds[size_t(k) + 1] - bounds[size_t(k)]);
    const auto demosaic = reinterpret_cast<demosaic_hq_fn>(stream.to_yuv.fn);
    const auto filter = reinterpret_cast<plane_filter_fn>(stream.filter.fn);
    const auto convert = reinterpret_cast<yuv_to_rgb_fn>(stream.yuv_to_rgb.fn);
    const uint32_t yuv_code = stream.yuv_fourcc;
    std::atomic<bool> failed{false};
    runner.for_rows(bands, 1, 0, [&](int32_t first_band, int32_t end_band) {
        static thread_local band_memory m;
        if (!m.fit(w, bytes, rgb_pixel_bytes, tallest)) {
            failed = true;
            return;
        }
        // The demosaiced rows held: frame rows held_first .. held_end - 1,
        // from row 0 of m.demosaiced.
        int32_t held_first = 0, held_end = 0;
        for (int32_t k = first_band; k < end_band; ++k) {
            const int32_t y0 = bounds[size_t(k)], y1 = bounds[size_t(k) + 1];
            const int32_t need_first = std::max(0, y0 - 2), need_end = std::min(h, y1 + 2);
            // Keep what the band before left of the rows needed; demosaic
            // the rest, in a stripe of at least 4 rows from an even row.
            int32_t from = need_first;
            if (k > first_band && held_end > need_first) {
                const int32_t kept = held_end - need_first;
                const size_t offset = size_t(need_first - held_first) * size_t(m.yuv_pitch);
                for (int p = 0; p < 3; ++p) {
                    uint8_t *plane = m.demosaiced + size_t(p) * m.demosaiced_plane;
                    memmove(plane, plane + offset, size_t(kept) * size_t(m.yuv_pitch));
                }
                from = held_end;
            }
            if (need_end - from < 4) from = std::max(need_first, (need_end - 4) & ~1);
            img_buffer src = mosaic;
            src.type.height = need_end - from;
            src.flags = (from > 0 ? rows_above_readable : 0) | (need_end < h ? rows_below_readable : 0);
            src.planes[0].data = mosaic.planes[0].data + int64_t(from) * mosaic.planes[0].pitch;
            const img_buffer demosaiced =
                m.yuv(yuv_code, w, m.demosaiced, m.demosaiced_plane, from - need_first, need_end - from);
            demosaic(&demosaiced, &src, &params);
            held_first = need_first;
            held_end = need_end;

            const int32_t rows = y1 - y0;
            img_buffer band = m.yuv(yuv_code, w, m.demosaiced, m.demosaiced_plane, y0 - need_first, rows);
            band.flags = (y0 > 0 ? rows_above_readable : 0) | (y1 < h ? rows_below_readable : 0);
            const img_buffer filtered = m.yuv(yuv_code, w, m.filtered, m.filtered_plane, 0, rows);
            filter(filtered, band, settings.sharpen, settings.denoise);
            if (rgb_out) {
                img_buffer dst = *rgb_out;
                dst.type.height = rows;
                dst.planes[0].data = rgb_out->planes[0].data + int64_t(y0) * rgb_out->planes[0].pitch;
                convert(dst, filtered);
            } else {
                const img_buffer made = korvan_host::make_buffer(stream.rgb_fourcc, w, rows, m.rgb, m.rgb_pitch);
                convert(made, filtered);
                sink.stripe_written(made, y0);
            }
        }
    });
    return !failed;
}

GstFlowReturn camera_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    camera_state &st = glue::state_of(trans);
    camera_stream &stream = st.stream;
    if (stream.in == nullptr) return GST_FLOW_NOT_NEGOTIATED;
    const camera_settings settings = st.frame_settings(GST_ELEMENT(trans));

    const bayer_format &in = *stream.in;
    mapped_frame src_frame, out;
    if (!map_bayer_frames(GST_ELEMENT(trans), stream, inbuf, outbuf, src_frame, out)) return GST_FLOW_ERROR;
    korvan_host::runner *runner = st.core.runner_for_frame(GST_ELEMENT(trans));
    if (!runner) return GST_FLOW_ERROR;

    // Step 1, left out where it would change nothing.
    const unsigned max = (1u << in.bits) - 1;
    const unsigned black = settings.black < max ? settings.black : max;
    const unsigned white = settings.white == 0 || settings.white > max ? max : settings.white;
    float gains[3];
    frame_gains(stream, settings, src_frame.data(0), src_frame.stride(0), black, white, gains);
    const bool unit_gains = gains[0] == 1 && gains[1] == 1 && gains[2] == 1;
    img_buffer mosaic = src_frame.image(in.fourcc);
    if (!(black == 0 && white == max && unit_gains && in.bits == (stream.deep ? 16 : 8) && !in.big_endian)) {
        if (stream.levels.empty() || stream.levels_black != black || stream.levels_white != white ||
            stream.levels_gains[0] != gains[0] || stream.levels_gains[1] != gains[1] ||
            stream.levels_gains[2] != gains[2])
            make_levels(stream, black, white, gains);
        apply_levels(*runner, stream, src_frame.data(0), src_frame.stride(0));
        mosaic = korvan_host::make_buffer(stream.mosaic_fourcc, stream.width, stream.height, stream.mosaic.plane(0),
                                          stream.mosaic.pitch);
    }

    const color_params params = demosaic_params(settings);
    const bool wants_filter = settings.sharpen != 0 || settings.denoise != 0;
    const bool filtering = wants_filter && bool(stream.filter) && (stream.yuv_out || bool(stream.yuv_to_rgb));
    if (wants_filter && !filtering && !stream.warned_filter) {
        stream.warned_filter = true;
        GST_ELEMENT_WARNING(trans, STREAM, FORMAT, ("Frames too narrow for the plane filter"),
                            ("the plane filter takes 8-bit frames from 32 pixels wide and 16-bit ones from 8; "
                             "the frames go on without it"));
    }
    const img_buffer a = yuv_buffer(stream, stream.yuv_a);
    korvan_host::status s;
    if (stream.yuv_out) {
        const img_buffer dst = out.image(stream.yuv_fourcc);
        s = runner->demosaic_hq(stream.to_yuv, filtering ? a : dst, mosaic, params);
        if (s.ok() && filtering) s = runner->plane_filter(stream.filter, dst, a, settings.sharpen, settings.denoise);
    } else {
        // Step 4 as the pass over each stripe of the last call, unless the
        // module writes the output as it is.
        const uint16_t *curve = settings.srgb ? stream.srgb.data() : nullptr;
        pixel_order_sink sink(stream.out_format, stream.rgb_fourcc, curve);
        sink.set_frame(out.data(0), out.stride(0));
        const bool direct = curve == nullptr && written_by_module(stream.out_format, stream.rgb_fourcc);
        img_buffer rgb{};
        rgb.type = {stream.rgb_fourcc, stream.width, stream.height, 0};
        if (direct) rgb = out.image(stream.rgb_fourcc);
        if (!filtering) {
            s = direct ? runner->demosaic_hq(stream.to_rgb, rgb, mosaic, params)
                       : runner->demosaic_hq(stream.to_rgb, rgb, mosaic, params, sink);
        } else if (!develop_in_bands(*runner, stream, settings, mosaic, params, direct ? &rgb : nullptr, sink)) {
            s = korvan_host::status(korvan_host::error_kind::no_resources, "out of memory");
        }
    }
    return frame_flow(GST_ELEMENT(trans), s, "Development failed");
}

}  // namespace

static void korvan_camera_class_init(KorvanCameraClass *klass) {
    glue::init_class(klass, korvan_camera_debug, "korvancamera", "raw sensor stream to display pixels");
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    auto install_uint = [&](guint id, const char *name, const char *blurb, guint lo, guint hi, guint def) {
        g_object_class_install_property(gobject, id,
                                        g_param_spec_uint(name, name, blurb, lo, hi, def, live_property_flags));
    };
    install_uint(prop_black_level, "black-level", "Black level in the input's sample units", 0, 65535, 0);
    install_uint(prop_white_level, "white-level",
                 "White (saturation) level in the input's sample units; 0: the maximum of its depth", 0, 65535, 0);
    g_object_class_install_property(
        gobject, prop_white_balance,
        g_param_spec_enum("white-balance", "White balance", "Where the white-balance gains come from",
                          white_balance_type(), wb_fixed, live_property_flags));
    install_float_property(gobject, prop_gain_r, "gain-r", "White-balance gain of red (fixed)", 0.0625f, 16, 1);
    install_float_property(gobject, prop_gain_g, "gain-g", "White-balance gain of green (fixed)", 0.0625f, 16, 1);
    install_float_property(gobject, prop_gain_b, "gain-b", "White-balance gain of blue (fixed)", 0.0625f, 16, 1);
    install_uint(prop_wb_interval, "wb-interval", "Frames from one grey-world measurement to the next", 1, 100000, 15);
    install_float_property(gobject, prop_wb_smoothing, "wb-smoothing",
                           "Weight of the gains in use against a new grey-world measurement (0: the measurement alone)",
                           0, 1, 0.5f);
    install_float_property(gobject, prop_exposure, "exposure", "Exposure in EV: a gain of 2^exposure in linear light",
                           -8, 8, 0);
    install_matrix_property(gobject, prop_color_matrix, "Camera matrix",
                            "Camera colour to linear RGB after white balance, nine numbers row by row; empty: none");
    install_filter_properties(gobject, prop_sharpen, "Sharpening level of luma edges (plane filter; 0: none)",
                              prop_denoise, "Noise reduction strength (plane filter; 0: none)");
    g_object_class_install_property(
        gobject, prop_srgb,
        g_param_spec_boolean("srgb", "sRGB curve", "Encode RGB output with the sRGB curve (off: linear light)", TRUE,
                             live_property_flags));

    set_element_metadata(GST_ELEMENT_CLASS(klass), "Korvan camera", "Filter/Converter/Video",
                         "Develops a raw Bayer sensor stream to display pixels: levels, white balance, exposure, "
                         "camera matrix, demosaic, noise reduction, sharpening, sRGB");
    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->set_caps = camera_set_caps;
    trans->transform = camera_transform;
    gst_type_mark_as_plugin_api(white_balance_type(), GstPluginAPIFlags(0));
}

static void korvan_camera_init(KorvanCamera *self) { glue::init_instance(self); }
