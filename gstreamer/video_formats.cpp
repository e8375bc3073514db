/*
 * Translates between GStreamer's view of video and the image descriptors the conversion functions
 * take. The lookups turn caps names and video formats into FourCCs, and the caps helpers build and
 * narrow the format lists used in negotiation. For each frame, mapped_frame maps a buffer, checks
 * every plane against the mapped bytes, and only then hands out a descriptor through image().
 * Descriptors borrow the frame's memory, so they are valid only while the mapping lasts.
 */
#include "gstreamer/video_formats.h"

namespace korvan_gst {

namespace {

// The 8-bit names are those of bayer2rgb; the deeper ones those newer
// GStreamer releases use for samples in 16-bit words, little-endian (le)
// or big-endian (be).
const bayer_format bayer_table[] = {
    {"bggr", KORVAN_FOURCC_BA81, 8, 1, false},      {"gbrg", KORVAN_FOURCC_GBRG, 8, 1, false},
    {"grbg", KORVAN_FOURCC_GRBG, 8, 1, false},      {"rggb", KORVAN_FOURCC_RGGB, 8, 1, false},
    {"bggr10le", KORVAN_FOURCC_BG16, 10, 2, false}, {"gbrg10le", KORVAN_FOURCC_GB16, 10, 2, false},
    {"grbg10le", KORVAN_FOURCC_BA16, 10, 2, false}, {"rggb10le", KORVAN_FOURCC_RG16, 10, 2, false},
    {"bggr12le", KORVAN_FOURCC_BG16, 12, 2, false}, {"gbrg12le", KORVAN_FOURCC_GB16, 12, 2, false},
    {"grbg12le", KORVAN_FOURCC_BA16, 12, 2, false}, {"rggb12le", KORVAN_FOURCC_RG16, 12, 2, false},
    {"bggr14le", KORVAN_FOURCC_BG16, 14, 2, false}, {"gbrg14le", KORVAN_FOURCC_GB16, 14, 2, false},
    {"grbg14le", KORVAN_FOURCC_BA16, 14, 2, false}, {"rggb14le", KORVAN_FOURCC_RG16, 14, 2, false},
    {"bggr16le", KORVAN_FOURCC_BG16, 16, 2, false}, {"gbrg16le", KORVAN_FOURCC_GB16, 16, 2, false},
    {"grbg16le", KORVAN_FOURCC_BA16, 16, 2, false}, {"rggb16le", KORVAN_FOURCC_RG16, 16, 2, false},
    {"bggr10be", KORVAN_FOURCC_BG16, 10, 2, true}, {"gbrg10be", KORVAN_FOURCC_GB16, 10, 2, true},
    {"grbg10be", KORVAN_FOURCC_BA16, 10, 2, true}, {"rggb10be", KORVAN_FOURCC_RG16, 10, 2, true},
    {"bggr12be", KORVAN_FOURCC_BG16, 12, 2, true}, {"gbrg12be", KORVAN_FOURCC_GB16, 12, 2, true},
    {"grbg12be", KORVAN_FOURCC_BA16, 12, 2, true}, {"rggb12be", KORVAN_FOURCC_RG16, 12, 2, true},
    {"bggr14be", KORVAN_FOURCC_BG16, 14, 2, true}, {"gbrg14be", KORVAN_FOURCC_GB16, 14, 2, true},
    {"grbg14be", KORVAN_FOURCC_BA16, 14, 2, true}, {"rggb14be", KORVAN_FOURCC_RG16, 14, 2, true},
    {"bggr16be", KORVAN_FOURCC_BG16, 16, 2, true}, {"gbrg16be", KORVAN_FOURCC_GB16, 16, 2, true},
    {"grbg16be", KORVAN_FOURCC_BA16, 16, 2, true}, {"rggb16be", KORVAN_FOURCC_RG16, 16, 2, true},
};

}  // namespace

// Matches the whole name, case included, and gives null for an unknown or null name. The result
// points into the static table, so it stays valid and must not be freed.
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

uint32_t fourcc_of_video_format(GstVideoFormat format) {
    switch (format) {
        case GST_VIDEO_FORMAT_BGRx:
        // The merge loses whether the fourth byte is alpha. Code that has to write opaque pixels
        // must look at the GStreamer format instead.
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

// Copies no pixels: the plane pointers belong to the mapped frame and die with its unmapping. They
// are writable by type even when the frame was mapped for reading, so the caller must respect the
// map mode.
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

bool mapped_frame::map(GstElement *element, const char *role, GstBuffer *buffer, GstMapFlags flags,
                       const char *caps_name, int width, int height, guint planes, const plane_place *places) {
    // Makes the object reusable: a frame still mapped from an earlier call is released first.
    unmap();
    const GstVideoMeta *meta = gst_buffer_get_video_meta(buffer);
    // Both sides are widened to 64 bits because the meta's sizes are unsigned and the caps' are
    // signed. In a plain 32-bit comparison a meta width of 4294967295 would equal -1.
    if (meta && (gint64(meta->width) != width || gint64(meta->height) != height)) {
        GST_ELEMENT_ERROR(element, STREAM, FORMAT, ("%c%s frame of the wrong size", g_ascii_toupper(role[0]), role + 1),
                          ("its video meta says %ux%u, the caps %s %dx%d", meta->width, meta->height, caps_name, width,
                           height));
        return false;
    }
    if (!gst_buffer_map(buffer, &map_, flags)) {
        GST_ELEMENT_ERROR(element, STREAM, FAILED, ("Cannot map the %s frame", role),
                          ("the %s %dx%d buffer cannot be mapped for %s", caps_name, width, height,
                           (flags & GST_MAP_WRITE) ? "writing" : "reading"));
        return false;
    }
    // Set only once the mapping has succeeded, so that unmap() does not release a mapping that was
    // never made. No reference is taken: the buffer must outlive this object's mapping.
    buffer_ = buffer;
    const guint64 size = map_.size;
    for (guint p = 0; p < planes && p < 4; ++p) {
        // The meta wins over places because it describes how this very buffer is laid out, which
        // may differ from the caps' default layout.
        const guint64 offset = meta ? meta->offset[p] : places[p].offset;
        const gint64 stride = meta ? meta->stride[p] : places[p].stride;
        // The pixel bytes per row come from places even when a meta gives the layout, so the
        // caller has to fill them in either way.
        const gint64 row = places[p].row_bytes;
        // Compared piece by piece against what is left of the buffer: the
        // offset, one row, then the steps to the last row (each term below
        // 2^62, so nothing wraps).
        const bool fits = stride >= row && offset <= size && guint64(row) <= size - offset &&
                          guint64(stride) * guint64(height > 0 ? height - 1 : 0) <= size - offset - guint64(row);
        // The last row needs only its pixels, not a full stride. With 100 bytes, offset 10, rows
        // of 20 and stride 24, three rows fit (48 <= 70) but four do not (72 > 70). The tests must
        // keep their order: size - offset is meaningful only after offset <= size. A negative
        // stride already fails against the row length.
        if (!fits) {
            GST_ELEMENT_ERROR(element, STREAM, FORMAT, ("%c%s frame too small", g_ascii_toupper(role[0]), role + 1),
                              ("plane %u of a %s %dx%d frame, rows of %" G_GINT64_FORMAT " bytes every %" G_GINT64_FORMAT
                               " bytes from offset %" G_GUINT64_FORMAT ", does not fit the buffer's %" G_GUINT64_FORMAT
                               " bytes",
                               p, caps_name, width, height, row, stride, offset, size));
            // Earlier planes may have passed by now; unmapping resets the plane count, so image()
            // lists none of them.
            unmap();
            return false;
        }
        data_[p] = map_.data + offset;
        stride_[p] = gint(stride);
    }
    width_ = width;
    height_ = height;
    planes_ = planes;
    return true;
}

// Derives the plane places from the video info, then leaves all checking to the overload above.
bool mapped_frame::map(GstElement *element, const char *role, GstBuffer *buffer, GstMapFlags flags,
                       const GstVideoInfo &info) {
    plane_place places[4];
    const guint planes = GST_VIDEO_INFO_N_PLANES(&info);
    for (guint p = 0; p < planes && p < 4; ++p) {
        gint comps[GST_VIDEO_MAX_COMPONENTS];
        // Lists the components stored in plane p; the first is enough to measure a row. Its width
        // times its pixel stride gives the bytes holding pixels: a 37-pixel BGR row has 37 * 3 =
        // 111, while its default stride is 112.
        gst_video_format_info_component(info.finfo, p, comps);
        places[p].offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, p);
        places[p].stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, p);
        places[p].row_bytes =
            gint64(GST_VIDEO_INFO_COMP_WIDTH(&info, comps[0])) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, comps[0]);
    }
    return map(element, role, buffer, flags, gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)),
               GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), planes, places);
}

// Can be called repeatedly, also with nothing mapped: the null buffer_ makes it a no-op. The plane
// pointers and strides are left as they were, so data() and stride() mean something only while a
// frame is mapped.
void mapped_frame::unmap() {
    if (buffer_) gst_buffer_unmap(buffer_, &map_);
    buffer_ = nullptr;
    planes_ = 0;
}

img_buffer mapped_frame::image(uint32_t fourcc) const {
    img_buffer b{};
    // The size in bytes is left 0 here, unlike in buffer_of_frame.
    b.type = {fourcc, width_, height_, 0};
    for (guint p = 0; p < planes_; ++p) b.planes[p] = {data_[p], stride_[p]};
    return b;
}

void align_allocation(GstQuery *query) {
    GstAllocationParams params;
    GstAllocator *allocator = nullptr;
    if (gst_query_get_n_allocation_params(query) > 0) {
        gst_query_parse_nth_allocation_param(query, 0, &allocator, &params);
        // The field is a mask, the alignment minus one, so OR raises it without weakening a
        // stricter wish: 15 becomes 63, and 127 stays 127.
        params.align |= 63;
        gst_query_set_nth_allocation_param(query, 0, allocator, &params);
        // Parsing returned a reference of our own, and the query holds another after the set.
        if (allocator) gst_object_unref(allocator);
    } else {
        // Downstream proposed nothing, so an entry with the default allocator is added to carry
        // the alignment.
        gst_allocation_params_init(&params);
        params.align = 63;
        gst_query_add_allocation_param(query, nullptr, &params);
    }
}

bool admits_format(const GstStructure *s, const char *name) {
    const GValue *field = gst_structure_get_value(s, "format");
    if (field == nullptr) return true;
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_STRING);
    g_value_set_string(&v, name);
    // Intersecting covers a single string and a list alike: "Y444" meets { Y444, GRAY8 }. With a
    // null destination only the yes or no is computed.
    const bool ok = gst_value_intersect(nullptr, field, &v);
    g_value_unset(&v);
    return ok;
}

GstCaps *filtered_caps(GstCaps *caps, GstCaps *filter) {
    if (!filter) return caps;
    // The filter's order has to win, since it carries the asking side's preference. The filter
    // itself remains the caller's; only caps is consumed.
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
        // The list takes over v, contents included, so v is not unset here.
        gst_value_list_append_and_take_value(&list, &v);
    }
    // A single name is stored as a plain string, not as a list of one. That path copies the string
    // out and leaves the list to be freed below, whereas the other gives the list itself to the
    // structure; unsetting it there too would free it twice.
    if (count == 1)
        gst_structure_set_value(s, "format", gst_value_list_get_value(&list, 0));
    else
        gst_structure_take_value(s, "format", &list);
    if (count == 1) g_value_unset(&list);
}

}  // namespace korvan_gst
