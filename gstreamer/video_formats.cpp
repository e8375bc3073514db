/*
 * Translates between GStreamer's description of video and the module's, and helps elements
 * negotiate. Bayer formats are looked up by caps name in a constant table, raw video formats map
 * to a fourcc, and a mapped frame becomes an img_buffer that borrows its planes.
 * frame_within_buffer checks the layout of a mapped frame against the memory behind it, which
 * matters because a meta can state strides and offsets of its own. The remaining functions edit
 * allocation queries and caps, and they differ in which references they take over.
 */
#include "gstreamer/video_formats.h"

namespace korvan_gst {

namespace {

// The 8-bit names are those of bayer2rgb; the deeper ones those newer
// GStreamer releases use for little-endian samples in 16-bit words.
const bayer_format bayer_table[] = {
    {"bggr", KORVAN_FOURCC_BA81, 8, 1},       {"gbrg", KORVAN_FOURCC_GBRG, 8, 1},
    {"grbg", KORVAN_FOURCC_GRBG, 8, 1},       {"rggb", KORVAN_FOURCC_RGGB, 8, 1},
    {"bggr10le", KORVAN_FOURCC_BG16, 10, 2},  {"gbrg10le", KORVAN_FOURCC_GB16, 10, 2},
    {"grbg10le", KORVAN_FOURCC_BA16, 10, 2},  {"rggb10le", KORVAN_FOURCC_RG16, 10, 2},
    {"bggr12le", KORVAN_FOURCC_BG16, 12, 2},  {"gbrg12le", KORVAN_FOURCC_GB16, 12, 2},
    {"grbg12le", KORVAN_FOURCC_BA16, 12, 2},  {"rggb12le", KORVAN_FOURCC_RG16, 12, 2},
    {"bggr14le", KORVAN_FOURCC_BG16, 14, 2},  {"gbrg14le", KORVAN_FOURCC_GB16, 14, 2},
    {"grbg14le", KORVAN_FOURCC_BA16, 14, 2},  {"rggb14le", KORVAN_FOURCC_RG16, 14, 2},
    {"bggr16le", KORVAN_FOURCC_BG16, 16, 2},  {"gbrg16le", KORVAN_FOURCC_GB16, 16, 2},
    {"grbg16le", KORVAN_FOURCC_BA16, 16, 2},  {"rggb16le", KORVAN_FOURCC_RG16, 16, 2},
};

}  // namespace

// Names are compared exactly, case included. The result points into the static table, so it stays
// valid and is not freed; an unknown or null name gives nullptr.
const bayer_format *bayer_format_by_name(const char *name) {
    if (name == nullptr) return nullptr;
    for (const bayer_format &f : bayer_table)
        if (g_str_equal(f.name, name)) return &f;
    return nullptr;
}

const bayer_format *bayer_formats(size_t *count) {
    *count = G_N_ELEMENTS(bayer_table);
    return bayer_table;
}

// BGRx and BGRA share one fourcc, so a caller that needs opaque alpha has to see to it itself. 0
// means the format has no counterpart.
uint32_t fourcc_of_video_format(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_BGRx:
        case GST_VIDEO_FORMAT_BGRA: return KORVAN_FOURCC_BGR4;
        case GST_VIDEO_FORMAT_BGR: return KORVAN_FOURCC_BGR3;
        case GST_VIDEO_FORMAT_BGRA64_LE: return KORVAN_FOURCC_RGB6;
        case GST_VIDEO_FORMAT_Y444: return KORVAN_FOURCC_YU8P;
        case GST_VIDEO_FORMAT_Y444_16LE: return KORVAN_FOURCC_YUGP;
        case GST_VIDEO_FORMAT_GRAY8: return KORVAN_FOURCC_Y800;
        case GST_VIDEO_FORMAT_GRAY16_LE: return KORVAN_FOURCC_Y16;
        default: return 0;
    }
}

// The descriptor holds plain pointers into the frame's maps and is valid only while the frame
// stays mapped. Planes the frame does not have keep the null data set by b{}.
img_buffer buffer_of_frame(const GstVideoFrame &frame, uint32_t fourcc) {
    img_buffer b{};
    b.type.fourcc = fourcc;
    b.type.width = GST_VIDEO_FRAME_WIDTH(&frame);
    b.type.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    b.type.size_bytes = uint32_t(GST_VIDEO_FRAME_SIZE(&frame));
    const guint planes = GST_VIDEO_FRAME_N_PLANES(&frame);
    for (guint k = 0; k < planes && k < 4; ++k) {
        b.planes[k].data = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, k));
        b.planes[k].pitch = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, k);
    }
    return b;
}

bool frame_within_buffer(const GstVideoFrame &frame) {
    // 64-bit arithmetic keeps stride * (h - 1) from overflowing an int.
    const int64_t h = GST_VIDEO_FRAME_HEIGHT(&frame);
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        // Planes mapped through a meta have maps of their own; otherwise
        // map 0 holds the whole buffer (and the others are not set).
        const GstMapInfo &map = frame.map[frame.meta ? p : 0];
        const uint8_t *data = static_cast<const uint8_t *>(frame.data[p]);
        const int64_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        const int64_t row = int64_t(GST_VIDEO_FRAME_COMP_WIDTH(&frame, p)) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, p);
        // Requiring stride >= row also refuses negative strides and rows that overlap.
        if (map.data == nullptr || data < map.data || stride < row || stride > G_MAXINT32) return false;
        // The last row counts with its pixel bytes alone, so a buffer may end without that row's
        // padding. A plane at 2048 with stride 80, 16 rows and 64 pixel bytes needs 2048 + 80 * 15
        // + 64 = 3312 bytes. With a height of 0 there is no last row to check.
        if (h > 0 && (data - map.data) + stride * (h - 1) + row > int64_t(map.size)) return false;
    }
    return true;
}

void align_allocation(GstQuery *query) {
    GstAllocationParams params;
    GstAllocator *allocator = nullptr;
    if (gst_query_get_n_allocation_params(query) > 0) {
        gst_query_parse_nth_allocation_param(query, 0, &allocator, &params);
        // align is a mask, so 63 asks for 64-byte alignment. The OR keeps a stricter wish: 15
        // becomes 63, but 127 stays 127.
        params.align |= 63;
        gst_query_set_nth_allocation_param(query, 0, allocator, &params);
        // Parsing returned a reference of our own, and the query took another when the entry was
        // set.
        if (allocator) gst_object_unref(allocator);
    } else {
        gst_allocation_params_init(&params);
        params.align = 63;
        gst_query_add_allocation_param(query, nullptr, &params);
    }
}

bool admits_format(const GstStructure *s, const char *name) {
    const GValue *field = gst_structure_get_value(s, "format");
    // A structure without a format field puts no limit on the format.
    if (field == nullptr) return true;
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_STRING);
    g_value_set_string(&v, name);
    // Intersecting handles a single string and a list alike; the null destination asks just
    // whether there is an overlap.
    const bool ok = gst_value_intersect(nullptr, field, &v);
    g_value_unset(&v);
    return ok;
}

// Takes over the caller's reference to caps and returns one the caller owns; filter is only read.
// With filter as the first operand, the result follows the filter's order of preference.
GstCaps *filtered_caps(GstCaps *caps, GstCaps *filter) {
    if (!filter) return caps;
    GstCaps *f = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    return f;
}

void set_format_list(GstStructure *s, const char *const *names, size_t count) {
    GValue list = G_VALUE_INIT;
    gst_value_list_init(&list, guint(count));
    for (size_t k = 0; k < count; ++k) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_STRING);
        g_value_set_string(&v, names[k]);
        // The list takes over v's content, so v is not unset.
        gst_value_list_append_and_take_value(&list, &v);
    }
    // A single name is stored as a plain string, because a field holding a list does not count as
    // fixed in caps.
    if (count == 1)
        gst_structure_set_value(s, "format", gst_value_list_get_value(&list, 0));
    else
        gst_structure_take_value(s, "format", &list);
    // set_value copied the entry, so the list is still ours to release. In the other case
    // take_value has moved it into the structure.
    if (count == 1) g_value_unset(&list);
}

}  // namespace korvan_gst
