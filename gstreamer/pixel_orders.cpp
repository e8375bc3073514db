/*
 * Chooses what the module should write for a packed RGB format, and the row function that turns
 * those samples into the format's own order. The row functions come from one template over sample
 * types, samples per pixel, channel order and sample map. The sink's constructor picks one by
 * format, written fourcc and the presence of a curve, and stripe_written then runs it over each
 * row of a stripe. The format switches also decide what is supported: a format they do not list
 * gives a null row function.
 */
#include "gstreamer/pixel_orders.h"

namespace korvan_gst {

const char *const packed8_orders[10] = {"BGRx", "RGBx", "xRGB", "xBGR", "BGRA", "RGBA", "ARGB", "ABGR", "RGB", "BGR"};

namespace {

// Where red, green, blue and the fourth sample (-1: none) go in a pixel of
// Size samples.
template <int R, int G, int B, int A, int Size>
struct order {
    // For example, xBGR is order<3, 2, 1, 0, 4>: red goes to sample 3, green to 2, blue to 1, and
    // the fourth sample comes first.
    static constexpr int r = R, g = G, b = B, a = A, size = Size;
};

// Sample maps: as it is, 16 bits narrowed to 8 (exactly round(v * 255 /
// 65535)), or through a table.
struct same {
    template <typename Out, typename In>
    static Out map(In v, const uint16_t *) {
        return Out(v);
    }
};
struct narrow {
    template <typename Out>
    static Out map(uint16_t v, const uint16_t *) {
        // The sum needs 32 bits, as 65535 + 128 does not fit in 16. Worked: 65535 gives t = 65663,
        // less 256 is 65407, shifted 255; 128 gives 256 - 1 = 255, shifted 0; 129 gives 257 - 1 =
        // 256, shifted 1.
        const uint32_t t = uint32_t(v) + 128;
        return Out((t - (t >> 8)) >> 8);
    }
};
struct table {
    template <typename Out>
    static Out map(uint16_t v, const uint16_t *curve) {
        // The sample is the index unchecked, so the curve needs 256 entries for 8-bit input and
        // 65536 for 16-bit.
        return Out(curve[v]);
    }
};

// One row of `width` pixels of InSize samples B, G, R(, fourth) to the
// order O; the fourth sample out is full scale.
template <typename In, int InSize, typename Out, typename O, typename Map>
void order_row(const uint8_t *from, uint8_t *to, int32_t width, const uint16_t *curve) {
    const In *s = reinterpret_cast<const In *>(from);
    Out *d = reinterpret_cast<Out *>(to);
    for (int32_t x = 0; x < width; ++x, s += InSize, d += O::size) {
        const Out b = Map::template map<Out>(s[0], curve), g = Map::template map<Out>(s[1], curve),
                  r = Map::template map<Out>(s[2], curve);
        d[O::r] = r;
        d[O::g] = g;
        d[O::b] = b;
        // The inner choice keeps the index valid where a is -1, since this statement is compiled
        // for three-sample orders too. The cast brings ~0 back to the sample's width: 255 or
        // 65535.
        if (O::a >= 0) d[O::a >= 0 ? O::a : 0] = Out(~Out(0));
    }
}

template <typename In, int InSize, typename Out, typename Map>
struct rows_of {
    // The order argument carries just its type, from which O is deduced.
    template <typename O>
    pixel_order_sink::row_fn operator()(O) const {
        return &order_row<In, InSize, Out, O, Map>;
    }
};

template <typename Make>
pixel_order_sink::row_fn for_order8(GstVideoFormat format, Make make) {
    // Formats with padding and with alpha share an order because the fourth sample is written at
    // full scale for both.
    switch (format) {
        case GST_VIDEO_FORMAT_BGRx:
        case GST_VIDEO_FORMAT_BGRA: return make(order<2, 1, 0, 3, 4>());
        case GST_VIDEO_FORMAT_RGBx:
        case GST_VIDEO_FORMAT_RGBA: return make(order<0, 1, 2, 3, 4>());
        case GST_VIDEO_FORMAT_xRGB:
        case GST_VIDEO_FORMAT_ARGB: return make(order<1, 2, 3, 0, 4>());
        case GST_VIDEO_FORMAT_xBGR:
        case GST_VIDEO_FORMAT_ABGR: return make(order<3, 2, 1, 0, 4>());
        case GST_VIDEO_FORMAT_RGB: return make(order<0, 1, 2, -1, 3>());
        case GST_VIDEO_FORMAT_BGR: return make(order<2, 1, 0, -1, 3>());
        default: return nullptr;
    }
}

template <typename Make>
pixel_order_sink::row_fn for_order16(GstVideoFormat format, Make make) {
    switch (format) {
        case GST_VIDEO_FORMAT_BGRA64_LE: return make(order<2, 1, 0, 3, 4>());
        case GST_VIDEO_FORMAT_RGBA64_LE: return make(order<0, 1, 2, 3, 4>());
        default: return nullptr;
    }
}

bool is_16bit(GstVideoFormat format) {
    return format == GST_VIDEO_FORMAT_BGRA64_LE || format == GST_VIDEO_FORMAT_RGBA64_LE;
}

}  // namespace

uint32_t module_fourcc_for(GstVideoFormat format, bool deep) {
    if (is_16bit(format)) return KORVAN_FOURCC_RGB6;
    // The row function is not used here; a null one tells that the format is no 8-bit packed
    // order.
    if (for_order8(format, rows_of<uint8_t, 4, uint8_t, same>()) == nullptr) return 0;
    if (deep) return KORVAN_FOURCC_RGB6;
    return format == GST_VIDEO_FORMAT_RGB || format == GST_VIDEO_FORMAT_BGR ? KORVAN_FOURCC_BGR3 : KORVAN_FOURCC_BGR4;
}

bool written_by_module(GstVideoFormat format, uint32_t written) {
    switch (written) {
        case KORVAN_FOURCC_BGR4: return format == GST_VIDEO_FORMAT_BGRx || format == GST_VIDEO_FORMAT_BGRA;
        case KORVAN_FOURCC_BGR3: return format == GST_VIDEO_FORMAT_BGR;
        case KORVAN_FOURCC_RGB6: return format == GST_VIDEO_FORMAT_BGRA64_LE;
        default: return false;
    }
}

// An unknown pair leaves row_ null, so the sink must be tested through its bool operator before
// stripes reach it.
pixel_order_sink::pixel_order_sink(GstVideoFormat format, uint32_t written, const uint16_t *curve)
    : stripe_sink(rows::scratch), curve_(curve) {
    switch (written) {
        case KORVAN_FOURCC_BGR4:
            row_ = curve ? for_order8(format, rows_of<uint8_t, 4, uint8_t, table>())
                         : for_order8(format, rows_of<uint8_t, 4, uint8_t, same>());
            break;
        case KORVAN_FOURCC_BGR3:
            row_ = curve ? for_order8(format, rows_of<uint8_t, 3, uint8_t, table>())
                         : for_order8(format, rows_of<uint8_t, 3, uint8_t, same>());
            break;
        case KORVAN_FOURCC_RGB6:
            // The module wrote 16-bit samples; an 8-bit format without a curve has them rounded by
            // narrow, while a curve does the reduction itself.
            if (is_16bit(format))
                row_ = curve ? for_order16(format, rows_of<uint16_t, 4, uint16_t, table>())
                             : for_order16(format, rows_of<uint16_t, 4, uint16_t, same>());
            else
                row_ = curve ? for_order8(format, rows_of<uint16_t, 4, uint8_t, table>())
                             : for_order8(format, rows_of<uint16_t, 4, uint8_t, narrow>());
            break;
        default: break;
    }
}

void pixel_order_sink::stripe_written(const img_buffer &written, int32_t first_row) const {
    const img_plane &p = written.planes[0];
    // Source rows count from the stripe's start and output rows from the frame's: with first_row
    // 64, row 2 of the stripe lands in row 66. The 64-bit products keep large frames from
    // overflowing, and set_frame must have given the frame first.
    for (int32_t r = 0; r < written.type.height; ++r)
        row_(p.data + int64_t(r) * p.pitch, data_ + (int64_t(first_row) + r) * pitch_, written.type.width, curve_);
}

}  // namespace korvan_gst
