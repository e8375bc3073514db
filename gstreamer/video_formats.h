// video_formats.h - GStreamer caps and frames in the module's terms: the
// FourCC of each format the elements take, and image descriptors that
// address a GStreamer frame's planes where they are (no copy).
#pragma once

#include <gst/video/video.h>
#include <stdint.h>

#include "korvan_img_filter.h"

namespace korvan_gst {

// A Bayer format of video/x-bayer caps.
struct bayer_format {
    const char *name;       // caps name: "rggb", "bggr16le", ...
    uint32_t fourcc;        // the module's FourCC of the frames it runs on
    int bits;               // significant bits per sample: 8, 10, 12, 14 or 16
    int sample_bytes;       // 1 or 2
    bool big_endian;        // 16-bit words with the high byte first
};

// Frames the 16-bit demosaic cannot read as they are: samples of 10 to 14
// bits (widened to the 16-bit scale first) and big-endian words.
inline bool needs_widening(const bayer_format &f) { return f.bits != 8 && (f.bits != 16 || f.big_endian); }

// The Bayer format of a caps name, or null.
const bayer_format *bayer_format_by_name(const char *name);
// Every Bayer format, in caps order; `count` receives how many.
const bayer_format *bayer_formats(size_t *count);

// FourCC of a raw video format, or 0 for formats the module does not take.
// BGRx and BGRA both map to "BGR4", BGRA64_LE to "RGB6".
uint32_t fourcc_of_video_format(GstVideoFormat format);

// The descriptor of a mapped frame: type from the frame's info, one plane
// entry per plane of the format, with GStreamer's strides and offsets.
img_buffer buffer_of_frame(const GstVideoFrame &frame, uint32_t fourcc);

// Does the structure's format field (absent: any format) admit this name?
bool admits_format(const GstStructure *s, const char *name);

// `caps` narrowed by a caps query's filter (kept in the filter's order);
// takes `caps`.
GstCaps *filtered_caps(GstCaps *caps, GstCaps *filter);

// Where one plane of a frame lies in its buffer, and how much of each row
// holds pixels.
struct plane_place {
    guint64 offset = 0;
    gint stride = 0;
    gint64 row_bytes = 0;
};

// A buffer mapped whole, with the planes of one frame in it. Every plane is
// checked against the mapped bytes without a sum that can wrap (a
// GstVideoMeta's offsets are free 64-bit values and GStreamer does not
// check them against the buffer when it maps a frame), so that the module
// never reads or writes outside the buffer.
class mapped_frame {
public:
    mapped_frame() = default;
    ~mapped_frame() { unmap(); }
    mapped_frame(const mapped_frame &) = delete;
    mapped_frame &operator=(const mapped_frame &) = delete;

    // Maps `buffer` as a frame of `caps_name` (as messages name it, for
    // instance "rggb" or "Y444") width x height with `planes` planes: where
    // the buffer carries a GstVideoMeta, its size must be the caps' and its
    // offsets and strides place the planes; otherwise `places` does. On
    // failure an element error that says why is posted on `element` (the
    // frame named by `role`, "input" or "output") and false returned.
    bool map(GstElement *element, const char *role, GstBuffer *buffer, GstMapFlags flags, const char *caps_name,
             int width, int height, guint planes, const plane_place *places);
    // The same for a raw video frame laid out as `info`.
    bool map(GstElement *element, const char *role, GstBuffer *buffer, GstMapFlags flags,
             const GstVideoInfo &info);
    void unmap();

    uint8_t *data(guint plane) const { return data_[plane]; }
    gint stride(guint plane) const { return stride_[plane]; }
    // The module's descriptor of the frame.
    img_buffer image(uint32_t fourcc) const;

private:
    GstBuffer *buffer_ = nullptr;
    GstMapInfo map_{};
    int width_ = 0, height_ = 0;
    guint planes_ = 0;
    uint8_t *data_[4] = {};
    gint stride_[4] = {};
};

// Asks for output memory on 64-byte boundaries in an allocation query,
// whatever else downstream wants: rows of aligned frames get the module's
// streaming stores.
void align_allocation(GstQuery *query);

// A caps list value of format names, for caps structures.
void set_format_list(GstStructure *s, const char *const *names, size_t count);

}  // namespace korvan_gst
