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
};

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

// Do the rows of every plane of a mapped frame lie inside the memory that
// was mapped for it? (A GstVideoMeta's strides and offsets are not checked
// against the buffer's size when a frame is mapped.)
bool frame_within_buffer(const GstVideoFrame &frame);

// Asks for output memory on 64-byte boundaries in an allocation query,
// whatever else downstream wants: rows of aligned frames get the module's
// streaming stores.
void align_allocation(GstQuery *query);

// A caps list value of format names, for caps structures.
void set_format_list(GstStructure *s, const char *const *names, size_t count);

}  // namespace korvan_gst
